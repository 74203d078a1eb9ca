// The debug channel's default path: a program that captures nothing itself
// (it exports no OutputDebugString* functions) gets the library's trace as
// one datagram per line on the per-user socket, and its calls never wait for
// a listener that is absent or does not read.
//
// The socket path is shared with a trace viewer the developer may be running,
// so the tests skip rather than steal a path someone listens on, and only
// count datagrams sent by this very process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_channel.h"
#include "platform/trace_frame.h"
#include "support/host_library.h"

namespace {

using vt::test::fmu;

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Makes the /tmp fallback directory the way the trace viewer does (mode
// 0700). Empty when the directory is usable, else why it is not.
std::string prepareDirectory(const std::string& socketPath) {
    const std::string dir = directoryOf(socketPath);
    if (dir.rfind("/tmp/", 0) == 0 && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + dir + ": " + std::strerror(errno);
    }
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) return dir + " does not exist";
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        return dir + " is not a private directory of this user";
    }
    return {};
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Empty when nothing answers at the path (a stale file is removed), else why
// the path is busy.
std::string freePath(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return {};
    if (!S_ISSOCK(info.st_mode)) return path + " exists and is no socket";
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::string("socket: ") + std::strerror(errno);
    const sockaddr_un address = addressOf(path);
    const bool listening =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (listening) return "a trace viewer (or another test) listens at " + path;
    unlink(path.c_str());
    return {};
}

class Listener {
public:
    // Binds at path; ok() tells whether it did, why() why not.
    explicit Listener(const std::string& path) : path_(path) {
        if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            why_ = "socket path too long: " + path;
            return;
        }
        why_ = prepareDirectory(path);
        if (!why_.empty()) return;
        why_ = freePath(path);
        if (!why_.empty()) return;
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // The sender's credentials tell our datagrams from anybody else's.
        setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        const sockaddr_un address = addressOf(path);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            why_ = "cannot bind " + path + ": " + std::strerror(errno);
            close(fd_);
            fd_ = -1;
            return;
        }
        // After a line found nobody listening, the sender stays quiet for a
        // moment (0.2 s) instead of trying every line; a new listener is
        // served once that has passed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~Listener() { stop(); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // The next line only when one is waiting already.
    std::optional<std::string> nextIfAny() { return next(0); }

    bool ok() const { return fd_ >= 0; }
    std::uint64_t lastSequence() const { return lastSequence_; }
    const std::string& why() const { return why_; }

    // Closes the socket and removes its file: nobody listens any more.
    void stop() {
        if (fd_ < 0) return;
        close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }

    // The line of the next datagram this process sent, as bytes, after its
    // frame header; nullopt when none came within a generous wait (the send
    // happened before this is called, so the wait only guards against a
    // hang). The header's line number is kept in lastSequence().
    std::optional<std::string> next(int waitMs = 10000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, waitMs) <= 0) return std::nullopt;
            char data[65536];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
            if (n < 0) continue;
            if ((message.msg_flags & MSG_TRUNC) != 0) return "<truncated datagram>";
            if (senderPid(message) != getpid()) continue;
            const vt::platform::TraceFrame frame =
                vt::platform::readTraceFrame(std::string_view(data, static_cast<std::size_t>(n)));
            if (!frame.sequence) return "<datagram without frame header>";
            lastSequence_ = *frame.sequence;
            return std::string(frame.text);
        }
    }

private:
    static pid_t senderPid(msghdr& message) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                return credentials.pid;
            }
        }
        return -1;
    }

    std::string path_;
    std::string why_;
    int fd_ = -1;
    std::uint64_t lastSequence_ = 0;
};

class TraceSocket : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(dlsym(RTLD_DEFAULT, "OutputDebugStringW"), nullptr)
            << "this program must not capture the trace in process";
        ASSERT_EQ(dlsym(RTLD_DEFAULT, "OutputDebugStringA"), nullptr);
        path_ = vt::platform::traceSocketPath();
    }
    std::string path_;
};

TEST_F(TraceSocket, EachLineArrivesAsOneUtf8Datagram) {
    Listener listener(path_);
    if (!listener.ok()) GTEST_SKIP() << "trace socket not usable: " << listener.why();

    EXPECT_STREQ(fmu().GetVersion(), "2.0");
    EXPECT_EQ(listener.next(), "fmi2GetVersion");
    const std::uint64_t first = listener.lastSequence();

    // A composed line is one datagram, between the two fixed texts. Each
    // line carries the next number of this process.
    EXPECT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07), fmi2Error);
    EXPECT_EQ(listener.next(), "fmi2SetupExperiment");
    EXPECT_EQ(listener.lastSequence(), first + 1);
    EXPECT_EQ(listener.next(),
              "tolerance:0.5. starttime: 1.25. stoptimedefined: 1. stoptime: 1e-07");
    EXPECT_EQ(listener.lastSequence(), first + 2);
    EXPECT_EQ(listener.next(), "    invalidState !comp return true");
    EXPECT_EQ(listener.lastSequence(), first + 3);

    // Wide texts reach the listener as UTF-8: two-, three- and four-byte
    // forms, and a lone surrogate as U+FFFD. Narrow texts go unchanged.
    vt::platform::debugOutputWide(u"Gr\u00fc\u00dfe \u20ac \U0001D11E \xD800!");
    EXPECT_EQ(listener.next(),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD!");
    vt::platform::debugOutputNarrow("bytes \xFF\xFE as given");
    EXPECT_EQ(listener.next(), "bytes \xFF\xFE as given");
}

TEST_F(TraceSocket, CallsReturnWhenNobodyListens) {
    {
        Listener listener(path_);
        if (!listener.ok()) GTEST_SKIP() << "trace socket not usable: " << listener.why();
        // Closed and removed at the end of this scope.
    }
    struct stat info {};
    ASSERT_NE(lstat(path_.c_str(), &info), 0) << path_ << " still exists";
    for (int i = 0; i < 10000; ++i) {
        ASSERT_STREQ(fmu().GetVersion(), "2.0");
        ASSERT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07), fmi2Error);
    }
}

TEST_F(TraceSocket, ListenerThatDoesNotReadNeverBlocksTheCaller) {
    Listener listener(path_);
    if (!listener.ok()) GTEST_SKIP() << "trace socket not usable: " << listener.why();
    // Far more lines than a datagram queue holds: the surplus is dropped,
    // and the numbers of the lines that come through tell how many.
    for (int i = 0; i < 10000; ++i) ASSERT_STREQ(fmu().GetVersion(), "2.0");
    EXPECT_EQ(listener.next(), "fmi2GetVersion");
    const std::uint64_t first = listener.lastSequence();
    std::uint64_t last = first;
    while (const auto more = listener.nextIfAny()) {
        EXPECT_EQ(*more, "fmi2GetVersion");
        EXPECT_GT(listener.lastSequence(), last);
        last = listener.lastSequence();
    }
    EXPECT_LT(last - first, 10000u);
    ASSERT_STREQ(fmu().GetVersion(), "2.0");  // the queue is empty again: this one arrives
    EXPECT_EQ(listener.next(), "fmi2GetVersion");
    EXPECT_EQ(listener.lastSequence(), first + 10000) << "lines dropped on a full queue were not counted";
}

}  // namespace
