// vtfmu-trace as a user runs it: it listens where the library sends, shows
// who sent each line, and leaves the socket folder as it should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "platform/debug_channel.h"
#include "platform/trace_frame.h"
#include "process.h"

using namespace vt::tools_test;

namespace {

std::string viewer() { return requiredEnvironment("VTFMU_TRACE"); }

void sendTo(const std::string& path, const std::string& text) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const ssize_t sent = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                                static_cast<socklen_t>(sizeof(sa_family_t) + path.size() + 1));
    close(fd);
    ASSERT_EQ(sent, static_cast<ssize_t>(text.size())) << std::strerror(errno);
}

bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// A socket file that nobody is bound to any more, as a killed viewer leaves.
void leaveStaleSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(exists(path));
}

// One framed line: which copy of the library sent it, and its number there.
struct Frame {
    std::uint64_t origin;
    std::uint64_t number;
};
using Round = std::vector<Frame>;

// Rounds of numbers all sent by one copy of the library.
std::vector<Round> numbered(const std::vector<std::vector<std::uint64_t>>& rounds, std::uint64_t origin = 7) {
    std::vector<Round> framed;
    for (const auto& round : rounds) {
        framed.emplace_back();
        for (const std::uint64_t n : round) framed.back().push_back({origin, n});
    }
    return framed;
}

// A process of its own name that sends numbered lines as the library
// does, leaving out numbers on purpose as a full queue would. Each go()
// sends the next round; it ends with the object.
class NumberedSender {
public:
    // rounds[r]: the frames to send in round r, each as "<name> <number>".
    NumberedSender(const std::string& name, const std::string& path, std::vector<Round> rounds) {
        int fds[2], acks[2];
        if (pipe(fds) != 0 || pipe(acks) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[1]);
            close(acks[0]);
            prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
            const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            char go = 0;
            for (const auto& round : rounds) {
                if (read(fds[0], &go, 1) != 1) break;
                for (const Frame& f : round) {
                    const std::uint64_t n = f.number;
                    const vt::platform::TraceFrameHeader header = vt::platform::makeTraceFrameHeader(f.origin, n);
                    char text[64];
                    const int length = std::snprintf(text, sizeof text, "%s %llu", name.c_str(),
                                                     static_cast<unsigned long long>(n));
                    iovec parts[2] = {{const_cast<unsigned char*>(header.bytes), sizeof header.bytes},
                                      {text, static_cast<std::size_t>(length)}};
                    msghdr message{};
                    message.msg_name = &address;
                    message.msg_namelen = sizeof address;
                    message.msg_iov = parts;
                    message.msg_iovlen = 2;
                    // Blocking: every line sent arrives while the viewer
                    // listens; the gaps are the numbers left out.
                    (void)!sendmsg(fd, &message, 0);
                }
                (void)!write(acks[1], "d", 1);
            }
            while (read(fds[0], &go, 1) == 1) {
            }
            _exit(0);
        }
        close(fds[0]);
        close(acks[1]);
        go_ = fds[1];
        done_ = acks[0];
    }
    ~NumberedSender() {
        close(go_);
        close(done_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    NumberedSender(const NumberedSender&) = delete;
    NumberedSender& operator=(const NumberedSender&) = delete;

    pid_t pid() const noexcept { return pid_; }
    void go() const { ASSERT_EQ(write(go_, "g", 1), 1); }
    // Waits until the round has been sent (or refused: the viewer is gone).
    void finished() const {
        char done = 0;
        ASSERT_EQ(read(done_, &done, 1), 1);
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int done_ = -1;
};

}  // namespace

TEST(Viewer, ShowsEachLineWithItsSenderAndStopsAtCount) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    Child v({viewer(), "--socket", path, "--count", "3"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on " + path));
    sendTo(path, "fmi2Instantiate");
    sendTo(path, "clear\x1b[2Jscreen\n");  // control characters must not reach the terminal raw
    sendTo(path, "    invalidState !comp return true");
    const Result r = v.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const std::string pid = " " + std::to_string(getpid()) + "  ";
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(pid), std::string::npos) << line;
        EXPECT_EQ(line[2], ':') << line;  // HH:MM:SS.mmm first
        EXPECT_EQ(line[8], '.') << line;
    }
    EXPECT_EQ(lines[0].substr(lines[0].size() - 15), "fmi2Instantiate");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 18), "clear\\x1b[2Jscreen");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 34), "    invalidState !comp return true");
    EXPECT_FALSE(exists(path)) << "socket file left behind";
}

TEST(Viewer, CreatesAMissingFolderPrivateAndRemovesAStaleSocket) {
    TempDir dir;
    const std::string folder = dir / "vtfmu-trace-x";
    const std::string path = folder + "/trace.sock";
    {
        Child v({viewer(), "--socket", path, "--timeout", "0.1"}, dir.path());
        const Result r = v.wait();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("created folder " + folder + " (mode 0700)"), std::string::npos) << r.err;
    }
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    leaveStaleSocket(path);
    Child v({viewer(), "--socket", path, "--count", "1"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on"));
    sendTo(path, "after the stale one");
    const Result r = v.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("removed a stale socket"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("after the stale one"), std::string::npos);
}

TEST(Viewer, RefusesWhenAnotherViewerListensAndLeavesItWorking) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    Child first({viewer(), "--socket", path, "--count", "1"}, dir.path());
    ASSERT_TRUE(first.waitForStderr("listening on"));

    const Result second = run({viewer(), "--socket", path, "--count", "1"}, dir.path());
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_EQ(second.lastErrorLine(), "vtfmu-trace: error: another trace viewer is already listening on " + path);
    EXPECT_EQ(splitLines(second.err).size(), 1u) << second.err;

    sendTo(path, "still here");
    const Result r = first.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("still here"), std::string::npos);
}

TEST(Viewer, RefusesFoldersTheLibraryWouldNotSendTo) {
    TempDir dir;
    struct Case {
        std::string label;
        std::string path;
        int exitCode;
        std::string reason;
    };
    const std::string open = dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const std::string plain = dir / "plain";
    ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
    writeFile(plain + "/trace.sock", "not a socket");
    for (const Case& c : {Case{"shared folder", open + "/trace.sock", 1, "has mode 0755"},
                          Case{"regular file", plain + "/trace.sock", 1, "exists and is not a socket"},
                          Case{"usage", dir / "x.sock", 2, "--count must be at least 1"}}) {
        std::vector<std::string> argv{viewer(), "--socket", c.path, "--timeout", "5"};
        if (c.exitCode == 2) argv = {viewer(), "--socket", c.path, "--count", "-1"};
        const Result r = run(argv, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << c.label << ": " << r.err;
        EXPECT_NE(r.lastErrorLine().find(c.reason), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(splitLines(r.err).size(), 1u) << c.label << ": " << r.err;
    }
    EXPECT_EQ(readFile(plain + "/trace.sock"), "not a socket");  // left alone
}

TEST(Viewer, TimeoutBeforeCountAndSigtermEndCleanly) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    const Result timedOut = run({viewer(), "--socket", path, "--count", "5", "--timeout", "0.2"}, dir.path());
    EXPECT_EQ(timedOut.exitCode, 4) << timedOut.err;
    EXPECT_FALSE(exists(path));

    Child v({viewer(), "--socket", path}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on"));
    v.signal(SIGTERM);
    const Result r = v.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("stopped by signal"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(path)) << "socket file left behind";
}

// The library's sender and the viewer agree on the path and on the folder
// rules: a line sent by the library's own code arrives.
// The test program named a trace folder of its own in the variable both
// honour (see env_main.cpp): no other viewer or run of the user is involved.
TEST(Viewer, ReceivesTheLibrarySenderOnTheDefaultPath) {
    TempDir dir;
    const std::string folder = requiredEnvironment(vt::platform::kTraceFolderVariable);
    ASSERT_EQ(vt::platform::traceSocketPath(), folder + "/vtfmu-trace.sock");
    Child v({viewer(), "--count", "1", "--timeout", "60"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on " + folder + "/vtfmu-trace.sock"));
    const std::string text = "from the library sender " + std::to_string(getpid());
    vt::platform::sendToTraceSocket(text.data(), text.size());
    const Result r = v.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
}

// Two other processes send while the viewer watches one of them, chosen by
// its name and then by its id; the other's lines and this process's plain
// ones are left out. Of the watched process's numbered lines, those it
// never got are counted where they went missing and at the end.
TEST(Viewer, ShowsOnlyTheChosenProcessAndCountsTheLinesItMissed) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    std::vector<std::uint64_t> chatty(30), chattyMore(30);
    for (std::uint64_t i = 0; i < 30; ++i) {
        chatty[i] = i;
        chattyMore[i] = 30 + i;
    }
    NumberedSender dropper("dropper", path, numbered({{0, 1, 2, 5, 6, 10}, {11, 12}}));
    NumberedSender chatter("chatter", path, numbered({chatty, chattyMore}));
    const std::string dropperPid = std::to_string(dropper.pid());
    const std::string chatterPid = std::to_string(chatter.pid());

    {
        Child v({viewer(), "--socket", path, "--exec", "dropper", "--count", "6"}, dir.path());
        ASSERT_TRUE(v.waitForStderr("listening on"));
        chatter.go();
        sendTo(path, "from the test itself");
        dropper.go();
        const Result r = v.wait(std::chrono::seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = splitLines(r.out);
        ASSERT_EQ(lines.size(), 8u) << r.out;
        const std::vector<std::string> expected{"dropper 0",
                                                "dropper 1",
                                                "dropper 2",
                                                "[vtfmu-trace: 2 lines of this process missed here]",
                                                "dropper 5",
                                                "dropper 6",
                                                "[vtfmu-trace: 3 lines of this process missed here]",
                                                "dropper 10"};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find(" " + dropperPid + "  dropper  "), std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), expected[i].size())), expected[i]);
        }
        EXPECT_NE(r.err.find("vtfmu-trace: process " + dropperPid + " (dropper): 6 lines received, 5 missed\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("chatter"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("process " + std::to_string(getpid())), std::string::npos) << r.err;
        dropper.finished();
        chatter.finished();  // none of its first round reaches the next viewer
    }
    {
        Child v({viewer(), "--socket", path, "--pid", chatterPid, "--count", "30"}, dir.path());
        ASSERT_TRUE(v.waitForStderr("listening on"));
        dropper.go();
        chatter.go();
        const Result r = v.wait(std::chrono::seconds(60));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto lines = splitLines(r.out);
        ASSERT_EQ(lines.size(), 30u) << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(" " + chatterPid + "  chatter  chatter " + std::to_string(30 + i)),
                      std::string::npos)
                << lines[i];
        // Its first line seen opens the count: the 30 lines before it went
        // to another viewer, not missed by this one.
        EXPECT_NE(r.err.find("process " + chatterPid + " (chatter): 30 lines received, 0 missed"), std::string::npos)
            << r.err;
    }

    // No process has id 0 (nor a negative one): such a filter would show nothing.
    for (const std::string pid : {"12x", "0", "-3"}) {
        const Result bad = run({viewer(), "--socket", path, "--pid=" + pid}, dir.path());
        EXPECT_EQ(bad.exitCode, 2) << pid;
        EXPECT_EQ(bad.lastErrorLine(), "vtfmu-trace: error: --pid: \"" + pid + "\" is not a process id");
    }
}

// Two copies of the library in one process (two FMUs, each with its own
// libvtfmu) number their lines each from its own start. Told apart by the
// origin in their frames, their interleaved lines are no gap; a gap in one
// copy's numbers is still counted exactly.
TEST(Viewer, CountsTwoCopiesOfTheLibraryInOneProcessApart) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    Round both;
    for (std::uint64_t i = 0; i < 10; ++i) {
        both.push_back({0xA, 100 + i});
        if (i != 4 && i != 5) both.push_back({0xB, i});  // copy B loses two lines
    }
    NumberedSender host("twofmus", path, {both});
    Child v({viewer(), "--socket", path, "--count", "18"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on"));
    host.go();
    const Result r = v.wait(std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t notes = 0;
    for (const std::string& line : splitLines(r.out))
        if (line.find("[vtfmu-trace:") != std::string::npos) {
            ++notes;
            EXPECT_NE(line.find("[vtfmu-trace: 2 lines of this process missed here]"), std::string::npos) << line;
        }
    EXPECT_EQ(notes, 1u) << r.out;
    EXPECT_NE(r.err.find("process " + std::to_string(host.pid()) + " (twofmus): 18 lines received, 2 missed\n"),
              std::string::npos)
        << r.err;
    host.finished();
}

// A number that leaps far beyond anything a full queue can drop (a broken
// sender, or not the library) is named as such and not counted as missed;
// the count goes on from there, and a leap far back is the same.
TEST(Viewer, ReportsAnAbsurdJumpOfLineNumbersWithoutCountingItAsMissed) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    const std::uint64_t far = std::uint64_t{1} << 40;
    NumberedSender sender("jumper", path, numbered({{0, 1, 2, far, far + 1, far + 3, 5, 6}}));
    Child v({viewer(), "--socket", path, "--count", "8"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on"));
    sender.go();
    const Result r = v.wait(std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[vtfmu-trace: line number of this process jumped from 3 to " + std::to_string(far) +
                         "; not counted as missed]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[vtfmu-trace: line number of this process jumped from " + std::to_string(far + 4) +
                         " to 5; not counted as missed]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[vtfmu-trace: 1 line of this process missed here]"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("process " + std::to_string(sender.pid()) +
                         " (jumper): 8 lines received, 1 missed, 2 line number jumps\n"),
              std::string::npos)
        << r.err;
    sender.finished();
}

// Any process names itself (prctl, or its program file's name): the name is
// text to show, never control characters for the terminal.
TEST(Viewer, EscapesProcessNamesLikeLines) {
    TempDir dir;
    const std::string path = dir / "trace.sock";
    NumberedSender sender("ev\x1b]0;t\x07il", path, numbered({{0}}));
    Child v({viewer(), "--socket", path, "--count", "1"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("listening on"));
    sender.go();
    const Result r = v.wait(std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  ev\\x1b]0;t\\x07il  "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("(ev\\x1b]0;t\\x07il): 1 lines received"), std::string::npos) << r.err;
    for (const std::string* text : {&r.out, &r.err}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    }
    sender.finished();
}

namespace {

// The peak memory of a running process, from /proc.
long peakKiB(pid_t pid) {
    for (const std::string& line : splitLines(readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Sends `lines` numbered lines of `size` bytes from this process, waiting
// whenever the socket's queue is full: every one reaches the viewer.
void flood(const std::string& path, std::uint64_t lines, std::size_t size) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    std::string text(size, 'x');
    for (std::uint64_t n = 0; n < lines; ++n) {
        const vt::platform::TraceFrameHeader header = vt::platform::makeTraceFrameHeader(5, n);
        iovec parts[2] = {{const_cast<unsigned char*>(header.bytes), sizeof header.bytes}, {text.data(), text.size()}};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ASSERT_GT(sendmsg(fd, &message, 0), 0) << std::strerror(errno);
    }
    close(fd);
}

}  // namespace

// A viewer whose stdout takes nothing (a paused terminal, a pipe nobody
// reads) keeps receiving, holds a bounded number of lines, drops and counts
// the rest; and SIGINT or SIGTERM end it at once, socket removed, though
// its printing thread is stuck in a write.
TEST(Viewer, BlockedOutputBoundsMemoryAndSignalsStillEndIt) {
    constexpr std::uint64_t kLines = 150000;
    constexpr std::size_t kSize = 1000;  // 150 MB in all
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string path = dir / "trace.sock";
        const std::string fifo = dir / "stdout";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opened for reading and never read: the pipe fills and the viewer's
        // writes wait for ever.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        // Under the address sanitizer freed memory is held back for a while
        // (its quarantine), which would count here as lines held.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanOptions =
            "ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "quarantine_size_mb=0";
        Child v({"/bin/sh", "-c", "exec \"$0\" --socket \"$1\" > \"$2\"", viewer(), path, fifo}, dir.path(),
                {asanOptions});
        ASSERT_TRUE(v.waitForStderr("listening on"));
        flood(path, kLines, kSize);
        // The last lines are received; give the viewer a moment to take them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long peak = peakKiB(v.pid());
        RecordProperty("peak_kib", static_cast<int>(peak));
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 64 * 1024) << "the viewer holds lines it cannot print";

        const auto start = std::chrono::steady_clock::now();
        v.signal(signal);
        const Result r = v.wait(std::chrono::seconds(20));
        const auto took = std::chrono::steady_clock::now() - start;
        close(reader);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_FALSE(exists(path)) << "socket file left behind";
        EXPECT_NE(r.err.find("stopped by signal " + std::to_string(signal)), std::string::npos) << r.err;
        // Every line arrived; most were dropped for the blocked output, and
        // said so.
        const std::string counts = "process " + std::to_string(getpid()) + " (";
        const std::size_t at = r.err.find(counts);
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string note = r.err.substr(at, r.err.find('\n', at) - at);
        EXPECT_NE(note.find(": " + std::to_string(kLines) + " lines received, 0 missed, "), std::string::npos) << note;
        EXPECT_NE(note.find(" not shown (output blocked)"), std::string::npos) << note;
    }
}

// The folder variable moves the viewer as it moves the library; a relative
// folder, which would mean another place for every host, is refused.
TEST(Viewer, RefusesARelativeTraceFolder) {
    TempDir dir;
    const Result r = run({viewer(), "--timeout", "5"}, dir.path(), {std::string(vt::platform::kTraceFolderVariable) + "=rel/dir"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.lastErrorLine(),
              std::string("vtfmu-trace: error: ") + vt::platform::kTraceFolderVariable +
                  " must be an absolute path, not \"rel/dir\"");
}
