// Shared fixture of the tests that run the library against a session class: a clean script, logger, allocator
// and trace per test; instances driven to a given model state through the
// real exports; the logger's record rendered as comparable lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/instance_access.h"
#include "support/jvm.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"
#include "vtfmu/facts.h"

namespace vt::test::session {

using vtfmu::kGuid;

using vt::fmi::modelContinuousTimeMode;
using vt::fmi::modelError;
using vt::fmi::modelEventMode;
using vt::fmi::modelInitializationMode;
using vt::fmi::modelInstantiated;
using vt::fmi::modelStepComplete;
using vt::fmi::modelTerminated;

inline const char* statusName(fmi2Status status) {
    switch (status) {
        case fmi2OK:
            return "OK";
        case fmi2Warning:
            return "Warning";
        case fmi2Discard:
            return "Discard";
        case fmi2Error:
            return "Error";
        case fmi2Fatal:
            return "Fatal";
        case fmi2Pending:
            return "Pending";
    }
    return "?";
}

// "status | category | instance | format | text": one logger call as the
// host saw it, so whole records compare with readable diffs.
inline std::string render(const LogEntry& entry) {
    return std::string(statusName(entry.status)) + " | " + entry.category.value_or("(null)") +
           " | " + entry.instanceName.value_or("(null)") + " | " + entry.format.value_or("(null)") +
           " | " + entry.text;
}

inline std::string line(fmi2Status status, const std::string& category, const std::string& instance,
                        const std::string& format, const std::string& text) {
    return std::string(statusName(status)) + " | " + category + " | " + instance + " | " + format +
           " | " + text;
}

// An error message of an instance: fmi2Error, "logError".
inline std::string errorLine(const std::string& instance, const std::string& format,
                             const std::string& text) {
    return line(fmi2Error, "logError", instance, format, text);
}

// A call log whose format has no arguments.
inline std::string callLine(const std::string& instance, const std::string& text) {
    return line(fmi2OK, "logFmiCall", instance, text, text);
}

inline std::vector<std::string> loggedLines() {
    std::vector<std::string> result;
    for (const LogEntry& entry : logRecorder().entries()) result.push_back(render(entry));
    return result;
}

inline bool traceHasLineStartingWith(const std::string& prefix) {
    for (const std::string& text : traceCapture().texts()) {
        if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

inline bool traceHasLine(const std::string& wanted) {
    for (const std::string& text : traceCapture().texts()) {
        if (text == wanted) return true;
    }
    return false;
}

// Java calls recorded after a point in a test.
class CallMark {
public:
    CallMark() : start_(Script::calls().size()) {}
    std::vector<std::string> since() const {
        const std::vector<std::string> all = Script::calls();
        if (start_ >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(start_), all.end()};
    }

private:
    std::size_t start_;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Script::reset();
        logRecorder().clear();
        countingAllocator().reset();
        traceCapture().clear();
        callbacks_ = hostCallbacks();
        outstandingBefore_ = countingAllocator().outstanding();
    }

    void TearDown() override {
        for (fmi2Component c : live_) fmu().FreeInstance(c);
        live_.clear();
        EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_)
            << "host blocks not given back";
        EXPECT_TRUE(countingAllocator().errors().empty())
            << ::testing::PrintToString(countingAllocator().errors());
    }

    // A new instance through fmi2Instantiate; freed at the end of the test
    // unless the test frees it itself with release().
    fmi2Component instantiate(const char* name = "inst", fmi2Type type = fmi2CoSimulation,
                              fmi2Boolean loggingOn = fmi2False) {
        fmi2Component c =
            fmu().Instantiate(name, type, kGuid, "file:///r", &callbacks_, fmi2False, loggingOn);
        EXPECT_NE(c, nullptr) << ::testing::PrintToString(loggedLines());
        if (c != nullptr) live_.push_back(c);
        return c;
    }

    // An instance driven through the exports into `state`: modelInstantiated,
    // modelInitializationMode, modelStepComplete (co-simulation),
    // modelEventMode or modelContinuousTimeMode (model exchange). The logger
    // and the trace are cleared afterwards.
    fmi2Component instanceIn(std::uint32_t state, const char* name = "inst",
                             fmi2Boolean loggingOn = fmi2False) {
        const bool modelExchange = state == modelEventMode || state == modelContinuousTimeMode;
        fmi2Component c =
            instantiate(name, modelExchange ? fmi2ModelExchange : fmi2CoSimulation, loggingOn);
        if (c == nullptr) return nullptr;
        if (state != modelInstantiated) {
            EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        }
        if (state != modelInstantiated && state != modelInitializationMode) {
            EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        }
        if (state == modelContinuousTimeMode) {
            EXPECT_EQ(fmu().EnterContinuousTimeMode(c), fmi2OK);
        }
        EXPECT_EQ(stateOf(c), state);
        logRecorder().clear();
        traceCapture().clear();
        return c;
    }

    // Frees an instance made by instantiate()/instanceIn() now.
    void release(fmi2Component c) {
        for (auto it = live_.begin(); it != live_.end(); ++it) {
            if (*it == c) {
                live_.erase(it);
                break;
            }
        }
        fmu().FreeInstance(c);
    }

    fmi2CallbackFunctions callbacks_{};
    std::vector<fmi2Component> live_;
    std::size_t outstandingBefore_ = 0;
};

}  // namespace vt::test::session
