// Shared pieces of the no-JVM library tests: a fixture that starts every test
// from a clean recorder, allocator and trace, the state flags by value, and
// small readers of the recorded log and trace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/instance_access.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"

namespace vt::test::library {

// Every model state flag, modelStartAndEnd (0x001) to modelFatal (0x800).
inline std::vector<std::uint32_t> allStateFlags() {
    // The flag doubles from 0x001, so the loop yields twelve flags and stops once the flag reaches
    // 0x1000.
    std::vector<std::uint32_t> flags;
    for (std::uint32_t flag = 0x001; flag <= 0x800; flag <<= 1) flags.push_back(flag);
    return flags;
}

// Zero-pads to at least three hex digits, so 0x10 gives "0x010" and 0x800 gives "0x800". Sixteen
// bytes hold the longest 32-bit value, "0x" plus eight digits plus the terminator.
inline std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%03x", value);
    return text;
}

// The instance name StandaloneInstance gives the records it makes.
inline constexpr const char* kStandaloneName = "standalone";

// Only state and logging are set; every other option keeps its default.
inline StandaloneOptions standalone(std::uint32_t state, bool loggingOn) {
    StandaloneOptions options;
    options.state = state;
    options.loggingOn = loggingOn;
    return options;
}

// A null format is shown as "<null>" so that it can still be compared as a string.
inline std::vector<std::string> logFormats() {
    std::vector<std::string> formats;
    for (const LogEntry& entry : logRecorder().entries())
        formats.push_back(entry.format.value_or("<null>"));
    return formats;
}

// Counts only exact, whole-line matches.
inline std::size_t countLines(const std::vector<std::string>& lines, const std::string& line) {
    std::size_t n = 0;
    for (const std::string& l : lines) n += l == line ? 1 : 0;
    return n;
}

// Checks one recorded message completely.
inline testing::AssertionResult isMessage(const LogEntry& entry, fmi2Status status,
                                          const std::string& category, const std::string& format,
                                          const std::string& text,
                                          const std::string& instanceName = kStandaloneName) {
    // Every mismatching field is collected before reporting, so a single failure lists all
    // differences at once. An empty optional never equals a string.
    std::string problems;
    if (entry.componentEnvironment != testEnvironment()) problems += " componentEnvironment;";
    if (entry.instanceName != instanceName) {
        problems += " instanceName '" + entry.instanceName.value_or("<null>") + "';";
    }
    if (entry.status != status) problems += " status " + std::to_string(entry.status) + ";";
    if (entry.category != category)
        problems += " category '" + entry.category.value_or("<null>") + "';";
    if (entry.format != format) problems += " format '" + entry.format.value_or("<null>") + "';";
    if (entry.text != text) problems += " text '" + entry.text + "';";
    if (problems.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "message differs:" << problems << " expected status " << status << ", '" << category
           << "', '" << format << "', '" << text << "'";
}

// TearDown requires zero outstanding blocks outright rather than comparing with a starting count,
// so each test must free everything the library allocated.
class LibraryTest : public testing::Test {
protected:
    void SetUp() override {
        logRecorder().clear();
        countingAllocator().reset();
        traceCapture().clear();
    }
    void TearDown() override {
        EXPECT_EQ(countingAllocator().outstanding(), 0u);
        EXPECT_TRUE(countingAllocator().errors().empty())
            << testing::PrintToString(countingAllocator().errors());
    }
    // Leaves the allocator alone, so clearing records mid-test keeps the counts that TearDown
    // checks.
    static void clearRecords() {
        logRecorder().clear();
        traceCapture().clear();
    }
};

}  // namespace vt::test::library
