// vtfmu-trace as a user runs it: it listens where the library sends, shows
// who sent each line, and leaves the socket folder as it should be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/debug_channel.h"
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
TEST(Viewer, ReceivesTheLibrarySenderOnTheDefaultPath) {
    TempDir dir;
    Child v({viewer(), "--count", "1", "--timeout", "60"}, dir.path());
    ASSERT_TRUE(v.waitForStderr("vtfmu-trace:"));
    if (v.waitForStderr("already listening", std::chrono::seconds(0))) GTEST_SKIP() << "another viewer is running";
    ASSERT_TRUE(v.waitForStderr("listening on " + vt::platform::traceSocketPath()));
    const std::string text = "from the library sender " + std::to_string(getpid());
    vt::platform::sendToTraceSocket(text.data(), text.size());
    const Result r = v.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
}
