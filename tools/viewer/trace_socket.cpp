#include "viewer/trace_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace vt::viewer {

namespace {

[[noreturn]] void fail(const std::string& what, bool busy = false) { throw SetupError(what, busy); }

std::string errnoText() { return std::strerror(errno); }

sockaddr_un addressOf(const std::string& path, socklen_t& length) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path))
        fail("socket path \"" + path + "\" is too long for a local socket");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return address;
}

void ensureDirectory(const std::string& dir, bool& created) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        if (errno != ENOENT) fail("cannot examine " + dir + ": " + errnoText());
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + dir + ": " + errnoText());
        created = true;
        if (lstat(dir.c_str(), &info) != 0) fail("cannot examine " + dir + ": " + errnoText());
    }
    // Checked after creation too: another user may have won a race for the
    // name in /tmp, and a symbolic link could point anywhere.
    if (!S_ISDIR(info.st_mode)) fail(dir + " is not a directory");
    if (info.st_uid != getuid())
        fail(dir + " belongs to user " + std::to_string(info.st_uid) + ", not to you; remove it or ask its owner");
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        fail(dir + " has mode " + mode + "; the library only sends to a private folder (chmod 700 " + dir + ")");
    }
}

// True when some process has a socket bound to path.
bool someoneListens(const std::string& path) {
    socklen_t length = 0;
    const sockaddr_un address = addressOf(path, length);
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) fail("cannot create a socket: " + errnoText());
    const int result = connect(probe, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    ::close(probe);
    if (result == 0) return true;
    if (error == ECONNREFUSED || error == ENOENT) return false;
    fail("cannot probe " + path + ": " + std::strerror(error));
}

}  // namespace

TraceSocket::TraceSocket(const std::string& path) : path_(path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) fail("socket path \"" + path + "\" needs a folder of its own");
    ensureDirectory(path.substr(0, slash), createdDirectory_);

    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) fail(path + " exists and is not a socket; it was left alone");
        if (someoneListens(path)) fail("another trace viewer is already listening on " + path, true);
        // A viewer that ended without cleaning up left this behind.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove the stale " + path + ": " + errnoText());
        removedStale_ = true;
    } else if (errno != ENOENT) {
        fail("cannot examine " + path + ": " + errnoText());
    }

    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) fail("cannot create a socket: " + errnoText());
    const int on = 1;
    // The kernel then attaches each sender's process id to its datagrams.
    if (setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        const std::string why = errnoText();
        ::close(fd_);
        fail("cannot ask for sender credentials: " + why);
    }
    socklen_t length = 0;
    const sockaddr_un address = addressOf(path, length);
    // Only we may send to it: the folder is private already, this is the
    // second lock on the door.
    const mode_t previous = umask(0077);
    const int bound = bind(fd_, reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    umask(previous);
    if (bound != 0) {
        ::close(fd_);
        fd_ = -1;
        if (error == EADDRINUSE) fail("another trace viewer is already listening on " + path, true);
        fail("cannot listen on " + path + ": " + std::strerror(error));
    }
    if (lstat(path.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

TraceSocket::~TraceSocket() { close(); }

void TraceSocket::removeFile() noexcept {
    if (fd_ < 0) return;
    struct stat info {};
    // Another viewer may have replaced a file we no longer own; leave it.
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) unlink(path_.c_str());
}

void TraceSocket::close() noexcept {
    if (fd_ < 0) return;
    removeFile();
    ::close(fd_);
    fd_ = -1;
}

}  // namespace vt::viewer
