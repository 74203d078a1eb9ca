// Captures the library's debug trace in process. The test program exports
// OutputDebugStringW / OutputDebugStringA (link it with ENABLE_EXPORTS); the
// library finds them with dlsym(RTLD_DEFAULT) and sends every line here
// instead of to the trace socket.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
void OutputDebugStringW(const char16_t* text);
void OutputDebugStringA(const char* text);
// The host's answer to the library's question whether lines are wanted now.
int vtfmuTraceWanted();
}

namespace vt::test {

struct TraceLine {
    std::string text;      // UTF-8 (lone surrogates of wide lines as U+FFFD)
    bool wide;             // came through OutputDebugStringW
    std::u16string text16;  // the wide line exactly as sent; empty for narrow lines
};

class TraceCapture {
public:
    void clear();
    std::vector<TraceLine> lines() const;
    std::vector<std::string> texts() const;

    void add(TraceLine line);

    // While false, the test host answers the library that it would drop
    // every line (vtfmuTraceWanted); true, as a host without the export.
    void setWanted(bool wanted) { wanted_.store(wanted); }
    bool wanted() const { return wanted_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<TraceLine> lines_;
    std::atomic<bool> wanted_{true};
};

TraceCapture& traceCapture();

enum class Match { Exact, Contains };

// Success when every expected item matches a line of `lines`, in order, with
// any lines in between (a subsequence). On failure the message shows which
// item was not found and all lines.
testing::AssertionResult containsInOrder(const std::vector<std::string>& lines,
                                         const std::vector<std::string>& expected,
                                         Match match = Match::Exact);

// containsInOrder on the captured trace:
//   EXPECT_TRUE(traceContainsInOrder({"fmi2Instantiate", "fmi2FreeInstance"}));
testing::AssertionResult traceContainsInOrder(const std::vector<std::string>& expected,
                                              Match match = Match::Exact);

}  // namespace vt::test
