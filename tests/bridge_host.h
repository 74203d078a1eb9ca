// What the bridge test programs share: a fixture that resets every recorder,
// a host that instantiates through the loaded library, and the means to run
// a call on a native thread that the Java VM does not know.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"
#include "vtfmu/facts.h"

namespace vt::test::bridge {

using vtfmu::kGuid;
inline constexpr const char* kResources = "file:///res";

// Instantiates as a host does, with logging off: only errors reach the logger.
inline fmi2Component instantiate(const char* name, const char* resources = kResources) {
    const fmi2CallbackFunctions callbacks = hostCallbacks();
    return fmu().Instantiate(name, fmi2CoSimulation, kGuid, resources, &callbacks, fmi2False,
                             fmi2False);
}

// Runs body on a new native thread and waits for it.
inline void onNewThread(const std::function<void()>& body) {
    std::thread worker(body);
    worker.join();
}

// Number of trace lines equal to text.
inline std::size_t traceCount(const std::string& text) {
    std::size_t n = 0;
    for (const std::string& line : traceCapture().texts()) n += line == text ? 1 : 0;
    return n;
}

// The values of one fmi2GetReal over references 0 .. count-1.
inline std::vector<double> readReals(fmi2Component c, std::size_t count,
                                     fmi2Status* status = nullptr) {
    std::vector<fmi2ValueReference> vr(count);
    for (std::size_t i = 0; i < count; ++i) vr[i] = static_cast<fmi2ValueReference>(i);
    std::vector<double> values(count, -999.0);
    const fmi2Status result = fmu().GetReal(c, vr.data(), count, values.data());
    if (status != nullptr) *status = result;
    return values;
}

inline fmi2Status setReal(fmi2Component c, fmi2ValueReference vr, double value) {
    return fmu().SetReal(c, &vr, 1, &value);
}

// The two messages of a failed instantiation, exactly.
inline void expectProcessError(const std::string& name, const std::string& reason) {
    const std::vector<LogEntry> entries = logRecorder().entries();
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(logRecorder().texts());
    EXPECT_EQ(entries[0].format, "fmi2Instantiate: Process error");
    EXPECT_EQ(entries[1].format, "%s");
    EXPECT_EQ(entries[1].text, reason);
    for (const LogEntry& entry : entries) {
        EXPECT_EQ(entry.status, fmi2Error);
        EXPECT_EQ(entry.category, "error");
        EXPECT_EQ(entry.instanceName, name);
        EXPECT_EQ(entry.componentEnvironment, testEnvironment());
    }
}

// The value N of every narrow "counter: N" line, in order.
inline std::vector<long> counterValues() {
    std::vector<long> values;
    const std::string prefix = "counter: ";
    for (const std::string& line : traceCapture().texts()) {
        if (line.rfind(prefix, 0) == 0) values.push_back(std::stol(line.substr(prefix.size())));
    }
    return values;
}

// Resets the recorders shared by every test of a process.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        logRecorder().clear();
        countingAllocator().reset();
        traceCapture().clear();
    }

    static void expectNothingOutstanding() {
        EXPECT_EQ(countingAllocator().outstanding(), 0u);
        EXPECT_TRUE(countingAllocator().errors().empty())
            << ::testing::PrintToString(countingAllocator().errors());
    }
};

}  // namespace vt::test::bridge
