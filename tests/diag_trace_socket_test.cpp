// The debug channel's default path: a program that captures nothing itself
// (it exports no OutputDebugString* functions) gets the library's trace as
// one datagram per line on the per-user socket, and its calls never wait for
// a listener that is absent or does not read.
//
// The program names a socket folder of its own to the library, so that no
// viewer or traced process of the same user reaches its listeners; they
// still count only datagrams sent by this very process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <cstring>
#include <optional>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_channel.h"
#include "platform/trace_frame.h"
#include "support/host_library.h"
#include "support/own_trace_folder.h"

namespace {
// Made before any test runs, so before the library's channel reads the
// variable on its first line.
const vt::test::OwnTraceFolder traceFolder;
}  // namespace

// Every datagram the library sends to the trace socket passes through here
// (the program exports this symbol, so the library's calls bind to it): the
// tests count the attempts, which no listener could see when none listens.
namespace {
std::atomic<long> traceSends{0};
std::string countedPath;  // set before counting starts, then only read
}  // namespace

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    using Send = ssize_t (*)(int, const struct msghdr*, int);
    static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "sendmsg"));
    const auto* address = static_cast<const sockaddr_un*>(message->msg_name);
    if (address != nullptr && address->sun_family == AF_UNIX && !countedPath.empty() &&
        countedPath == address->sun_path) {
        traceSends.fetch_add(1);
    }
    return real(fd, message, flags);
}

namespace {

using vt::test::fmu;

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Makes the folder the way the trace viewer does (mode 0700) when a test
// removed it. Empty when the directory is usable, else why it is not.
std::string prepareDirectory(const std::string& socketPath) {
    const std::string dir = directoryOf(socketPath);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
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
    std::uint64_t lastOrigin() const { return lastOrigin_; }
    const std::string& why() const { return why_; }

    // True when no datagram of this process arrives within `wait`.
    bool silentFor(std::chrono::milliseconds wait) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 10};
            if (poll(&p, 1, 10) <= 0) continue;
            if (receiveOwn()) return false;
        }
        return true;
    }

    // Drops whatever has arrived so far.
    void drain() {
        while (receiveOwn()) {
        }
    }

    // Binds a new socket at the path without any check of its folder, as
    // somebody else would who made the folder anew.
    bool rebind() {
        stop();
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        const sockaddr_un address = addressOf(path_);
        return bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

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
    // hang). The wait is one deadline for the whole call: datagrams of
    // other senders, which it skips, never start it again. The header's
    // line number is kept in lastSequence(), its origin in lastOrigin().
    std::optional<std::string> next(int waitMs = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
            bool own = false;
            bool truncated = false;
            const ssize_t n = receiveOne(own, truncated);
            if (n < 0) continue;
            if (truncated) return "<truncated datagram>";
            if (!own) continue;
            const vt::platform::TraceFrame frame =
                vt::platform::readTraceFrame(std::string_view(data_, static_cast<std::size_t>(n)));
            if (!frame.sequence) return "<datagram without frame header>";
            lastSequence_ = *frame.sequence;
            lastOrigin_ = frame.origin;
            return std::string(frame.text);
        }
    }

private:
    // One waiting datagram, without blocking, into data_: its length (-1
    // when none waits), whether this process sent it, whether it was cut.
    ssize_t receiveOne(bool& own, bool& truncated) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{data_, sizeof data_};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT);
        own = n >= 0 && senderPid(message) == getpid();
        truncated = n >= 0 && (message.msg_flags & MSG_TRUNC) != 0;
        return n;
    }

    // One waiting datagram of this process, without blocking.
    bool receiveOwn() {
        for (;;) {
            bool own = false;
            bool truncated = false;
            if (receiveOne(own, truncated) < 0) return false;
            if (own) return true;
        }
    }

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
    std::uint64_t lastOrigin_ = 0;
    char data_[65536];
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
    ASSERT_TRUE(listener.ok()) << listener.why();

    EXPECT_EQ(path_, traceFolder.path() + "/vtfmu-trace.sock") << "the folder variable was not honoured";
    EXPECT_STREQ(fmu().GetVersion(), "2.0");
    EXPECT_EQ(listener.next(), "fmi2GetVersion");
    const std::uint64_t first = listener.lastSequence();
    // This copy of the library names itself in every frame.
    const std::uint64_t origin = listener.lastOrigin();
    EXPECT_NE(origin, 0u);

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
    EXPECT_EQ(listener.lastOrigin(), origin);

    // Wide texts reach the listener as UTF-8: two-, three- and four-byte
    // forms, and a lone surrogate as U+FFFD. Narrow texts go unchanged.
    vt::platform::debugOutputWide(u"Gr\u00fc\u00dfe \u20ac \U0001D11E \xD800!");
    EXPECT_EQ(listener.next(),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBD!");
    vt::platform::debugOutputNarrow("bytes \xFF\xFE as given");
    EXPECT_EQ(listener.next(), "bytes \xFF\xFE as given");
}

// Two FMUs in one host each bring their own copy of the library, each
// numbering its own lines. Each copy names itself in its frames, so a
// viewer can count the two runs of numbers apart.
TEST_F(TraceSocket, TwoCopiesOfTheLibraryInOneProcessNameThemselvesApart) {
    const std::string copy = directoryOf(path_) + "/../second-copy.so";
    {
        std::ifstream from(vt::test::libraryPath(), std::ios::binary);
        std::ofstream to(copy, std::ios::binary);
        to << from.rdbuf();
        ASSERT_TRUE(to.good()) << copy;
    }
    void* second = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    ASSERT_NE(second, fmu().handle) << "the copy was not loaded as a library of its own";
    auto* secondVersion = reinterpret_cast<fmi2GetVersionTYPE*>(dlsym(second, "fmi2GetVersion"));
    ASSERT_NE(secondVersion, nullptr);

    Listener listener(path_);
    ASSERT_TRUE(listener.ok()) << listener.why();
    std::map<std::uint64_t, std::vector<std::uint64_t>> numbersByOrigin;
    for (int i = 0; i < 3; ++i) {
        ASSERT_STREQ(fmu().GetVersion(), "2.0");
        ASSERT_EQ(listener.next(), "fmi2GetVersion");
        numbersByOrigin[listener.lastOrigin()].push_back(listener.lastSequence());
        ASSERT_STREQ(secondVersion(), "2.0");
        ASSERT_EQ(listener.next(), "fmi2GetVersion");
        numbersByOrigin[listener.lastOrigin()].push_back(listener.lastSequence());
    }
    ASSERT_EQ(numbersByOrigin.size(), 2u) << "both copies sent under one origin";
    for (const auto& [origin, numbers] : numbersByOrigin) {
        EXPECT_NE(origin, 0u);
        ASSERT_EQ(numbers.size(), 3u);
        EXPECT_EQ(numbers[1], numbers[0] + 1) << "a copy's numbers have a gap: lines would be counted as missed";
        EXPECT_EQ(numbers[2], numbers[1] + 1);
    }
    // Never unloaded: a library that made a VM or threads may not be.
}

TEST_F(TraceSocket, CallsReturnWhenNobodyListens) {
    {
        Listener listener(path_);
        ASSERT_TRUE(listener.ok()) << listener.why();
        // Closed and removed at the end of this scope.
    }
    struct stat info {};
    ASSERT_NE(lstat(path_.c_str(), &info), 0) << path_ << " still exists";
    for (int i = 0; i < 10000; ++i) {
        ASSERT_STREQ(fmu().GetVersion(), "2.0");
        ASSERT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07), fmi2Error);
    }
}

// Inside one export the channel decides once whether lines are dropped;
// that decision must end with the export. A viewer that starts after an
// export found nobody gets every line of the next export, the first one
// included, numbered one after the other.
TEST_F(TraceSocket, AQuietExportDoesNotSilenceTheNextOne) {
    {
        Listener listener(path_);
        ASSERT_TRUE(listener.ok()) << listener.why();
    }
    // Nobody listens: the first line fails and quiets the rest of the call.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07), fmi2Error);
    }
    Listener listener(path_);  // waits out the quiet period
    ASSERT_TRUE(listener.ok()) << listener.why();
    ASSERT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07), fmi2Error);
    EXPECT_EQ(listener.next(), "fmi2SetupExperiment");
    const std::uint64_t first = listener.lastSequence();
    EXPECT_EQ(listener.next(),
              "tolerance:0.5. starttime: 1.25. stoptimedefined: 1. stoptime: 1e-07");
    EXPECT_EQ(listener.lastSequence(), first + 1);
    EXPECT_EQ(listener.next(), "    invalidState !comp return true");
    EXPECT_EQ(listener.lastSequence(), first + 2);
}

TEST_F(TraceSocket, ListenerThatDoesNotReadNeverBlocksTheCaller) {
    Listener listener(path_);
    ASSERT_TRUE(listener.ok()) << listener.why();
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

// Whether a line of this process reaches the listener. A line may be dropped
// on a full queue (the listener drains only between tries), so the listener
// is emptied and the line sent again a few times.
bool lineArrives(Listener& listener) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        listener.drain();
        if (std::string(fmu().GetVersion()) != "2.0") return false;
        if (listener.next(100) == "fmi2GetVersion") return true;
    }
    return false;
}

// Each way the socket's folder can stop being ours alone, made while the
// library already sends there: at most 0.2 s later, and from then on, no line
// may go out. Once the folder is ours again, lines flow again.
TEST_F(TraceSocket, NoLineGoesToAFolderOthersCanReachEvenAfterItWasChecked) {
    const std::string dir = directoryOf(path_);
    const std::string elsewhere = dir + ".real";
    struct Spoiler {
        const char* label;
        bool needsRoot;  // giving a file away takes root
        std::function<bool(Listener&)> spoil;
    };
    const uid_t stranger = 65534;
    const std::vector<Spoiler> spoilers = {
        {"folder readable by others", false, [&](Listener&) { return chmod(dir.c_str(), 0755) == 0; }},
        {"folder writable by all", false, [&](Listener&) { return chmod(dir.c_str(), 01777) == 0; }},
        // Whoever can write where the link is can point it anywhere: a link
        // is never trusted, even to a folder that is ours and private.
        {"folder replaced by a link to a private folder", false,
         [&](Listener& listener) {
             listener.stop();
             return rename(dir.c_str(), elsewhere.c_str()) == 0 && symlink(elsewhere.c_str(), dir.c_str()) == 0 &&
                    listener.rebind();
         }},
        {"folder given to another user", true,
         [&](Listener&) { return chown(dir.c_str(), stranger, stranger) == 0; }},
        {"socket given to another user", true,
         [&](Listener&) { return lchown(path_.c_str(), stranger, stranger) == 0; }},
        {"folder removed and made anew by another user", true,
         [&](Listener& listener) {
             listener.stop();
             return rmdir(dir.c_str()) == 0 && mkdir(dir.c_str(), 0700) == 0 &&
                    chown(dir.c_str(), stranger, stranger) == 0 && listener.rebind();
         }},
    };
    auto restore = [&] {
        unlink(path_.c_str());
        struct stat info {};
        if (lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(dir.c_str());
        rmdir(elsewhere.c_str());
        rmdir(dir.c_str());
        mkdir(dir.c_str(), 0700);
    };
    for (const Spoiler& spoiler : spoilers) {
        SCOPED_TRACE(spoiler.label);
        if (spoiler.needsRoot && geteuid() != 0) continue;
        restore();
        Listener listener(path_);
        ASSERT_TRUE(listener.ok()) << listener.why();
        ASSERT_TRUE(lineArrives(listener));

        const bool spoiled = spoiler.spoil(listener);
        if (!spoiled) {
            const std::string why = std::strerror(errno);
            restore();
            FAIL() << "cannot change the folder: " << why;
        }
        // The check from before the change may hold for 0.2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (int i = 0; i < 3; ++i) {
            listener.drain();
            ASSERT_STREQ(fmu().GetVersion(), "2.0");
            EXPECT_TRUE(listener.silentFor(std::chrono::milliseconds(150)));
        }
        restore();
    }
    restore();
    Listener listener(path_);
    ASSERT_TRUE(listener.ok()) << listener.why();
    EXPECT_TRUE(lineArrives(listener));
}

// A line that found nobody makes the next 0.2 s of lines go nowhere without
// a system call. Results are the same without that pause, so the attempts
// themselves are counted. The calls go on for well over one quiet period:
// the channel reads a coarse clock (a tick of a few milliseconds), so a much
// shorter pause would still look like one attempt in a short burst.
TEST_F(TraceSocket, AfterAFailedSendTheNextLinesAreDroppedWithoutTrying) {
    {
        Listener listener(path_);
        ASSERT_TRUE(listener.ok()) << listener.why();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    countedPath = path_;
    traceSends.store(0);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds elapsed{0};
    long calls = 0;
    while (elapsed < std::chrono::milliseconds(500)) {
        for (int i = 0; i < 100; ++i, ++calls) ASSERT_STREQ(fmu().GetVersion(), "2.0");
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    const long sends = traceSends.load();
    countedPath.clear();
    // One attempt, then one per quiet period that has passed.
    EXPECT_GE(sends, 1);
    EXPECT_LE(sends, 2 + elapsed.count() / 200) << calls << " lines in " << elapsed.count() << " ms";
}

}  // namespace
