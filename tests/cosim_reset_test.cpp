// fmi2Reset as a host uses it: a run, a reset and the same run again must
// give what a freshly instantiated instance gives, bit for bit. Runs against
// the demo model (VTFMU_DEMO_RESOURCES) and the scripted session class, whose
// record also shows what the reset asked of the Java side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/instance_access.h"
#include "support/jvm.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"
#include "vtfmu/facts.h"

namespace {

using namespace vt::test;

using vtfmu::kGuid;
// Outputs, their copies, the one input: both session classes lay them out so.
constexpr std::size_t kReals = 5;
constexpr fmi2ValueReference kInput = 4;
constexpr int kSteps = 8;

bool scripted() { return testVariant() == "scripted"; }

std::string resources() {
    if (scripted()) return "file:///r";
    const char* uri = std::getenv("VTFMU_DEMO_RESOURCES");
    return uri != nullptr ? uri : "";
}

std::vector<std::string> javaCalls() {
    return scripted() ? Script::calls() : std::vector<std::string>{};
}

std::vector<std::string> callsSince(std::size_t mark) {
    const std::vector<std::string> all = javaCalls();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
}

// Every value as its bits: -0.0 and 0.0 or two NaNs are told apart.
void appendReals(fmi2Component c, std::vector<std::uint64_t>& out) {
    fmi2ValueReference vr[kReals];
    for (std::size_t i = 0; i < kReals; ++i) vr[i] = static_cast<fmi2ValueReference>(i);
    double values[kReals] = {};
    ASSERT_EQ(fmu().GetReal(c, vr, kReals, values), fmi2OK);
    for (double v : values) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        out.push_back(bits);
    }
}

// One co-simulation run from set-up to termination, with a changing input.
// `steps` below kSteps stops the run early, without terminating it.
std::vector<std::uint64_t> run(fmi2Component c, int steps = kSteps) {
    std::vector<std::uint64_t> bits;
    EXPECT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
    EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    const double force = 2.0;
    EXPECT_EQ(fmu().SetReal(c, &kInput, 1, &force), fmi2OK);
    appendReals(c, bits);
    EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    appendReals(c, bits);
    const double h = 1.0 / kSteps;
    for (int k = 0; k < steps; ++k) {
        const double input = 1.0 + 0.5 * k;
        EXPECT_EQ(fmu().SetReal(c, &kInput, 1, &input), fmi2OK);
        EXPECT_EQ(fmu().DoStep(c, k * h, h, fmi2True), fmi2OK);
        appendReals(c, bits);
    }
    if (steps == kSteps) {
        EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    }
    return bits;
}

class Reset : public ::testing::Test {
protected:
    void SetUp() override {
        if (scripted()) {
            Script::reset();
            Script::answer("getData", "0.125,-0.0");
        }
        logRecorder().clear();
        countingAllocator().reset();
        callbacks_ = hostCallbacks();
    }

    void TearDown() override {
        EXPECT_EQ(countingAllocator().outstanding(), 0u);
        EXPECT_TRUE(countingAllocator().errors().empty());
        // Logging is off: anything that reached the logger is an error or warning.
        EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(logRecorder().texts());
    }

    fmi2Component instantiate(const char* name) {
        fmi2Component c = fmu().Instantiate(name, fmi2CoSimulation, kGuid, resources().c_str(),
                                            &callbacks_, fmi2False, fmi2False);
        EXPECT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
        return c;
    }

    // What a fresh instance of the same name gives for a whole run.
    std::vector<std::uint64_t> freshRun(const char* name) {
        fmi2Component c = instantiate(name);
        if (c == nullptr) return {};
        std::vector<std::uint64_t> bits = run(c);
        fmu().FreeInstance(c);
        return bits;
    }

    fmi2CallbackFunctions callbacks_{};
};

TEST_F(Reset, TheSameRunAfterAResetGivesWhatAFreshInstanceGives) {
    fmi2Component c = instantiate("a");
    ASSERT_NE(c, nullptr);
    const std::size_t beforeFirst = javaCalls().size();
    const std::vector<std::uint64_t> first = run(c);
    const std::vector<std::string> firstCalls = callsSince(beforeFirst);

    const std::size_t beforeReset = javaCalls().size();
    ASSERT_EQ(fmu().Reset(c), fmi2OK);
    EXPECT_EQ(stateOf(c), vt::fmi::modelInstantiated);
    if (scripted()) {
        // The Java side drops the model and makes it again, as at instantiation.
        EXPECT_EQ(callsSince(beforeReset),
                  (std::vector<std::string>{"doFreeInstance(a)", "doInstantiate(a, file:///r)",
                                            "getProp(a, number_of_reals)"}));
    }
    const std::size_t beforeSecond = javaCalls().size();
    const std::vector<std::uint64_t> second = run(c);
    EXPECT_EQ(callsSince(beforeSecond), firstCalls);
    fmu().FreeInstance(c);

    ASSERT_EQ(first.size(), (kSteps + 2) * kReals);
    EXPECT_EQ(second, first);
    EXPECT_EQ(freshRun("a"), first);
}

// Wherever the instance stands, a reset gives the same start.
TEST_F(Reset, ResetFromAnyPointOfARunStartsOver) {
    const std::vector<std::uint64_t> fresh = freshRun("b");
    struct Point {
        const char* label;
        std::function<void(fmi2Component)> reach;
    };
    const std::vector<Point> points = {
        {"just instantiated", [](fmi2Component) {}},
        {"in initialisation mode, inputs set",
         [](fmi2Component c) {
             ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
             const double force = 40.0;
             ASSERT_EQ(fmu().SetReal(c, &kInput, 1, &force), fmi2OK);
         }},
        {"halfway through a run", [](fmi2Component c) { run(c, kSteps / 2); }},
        {"twice in a row", [](fmi2Component c) {
             run(c, 3);
             ASSERT_EQ(fmu().Reset(c), fmi2OK);
         }},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.label);
        fmi2Component c = instantiate("b");
        ASSERT_NE(c, nullptr);
        point.reach(c);
        ASSERT_EQ(fmu().Reset(c), fmi2OK);
        EXPECT_EQ(timeOf(c), 0.0);
        EXPECT_EQ(run(c), fresh);
        fmu().FreeInstance(c);
    }
}

TEST_F(Reset, AnInstanceInModelErrorRecovers) {
    const std::vector<std::uint64_t> fresh = freshRun("c");
    fmi2Component c = instantiate("c");
    ASSERT_NE(c, nullptr);
    run(c, 2);
    // A step size of zero is refused and leaves the instance in modelError.
    ASSERT_EQ(fmu().DoStep(c, 0.25, 0.0, fmi2True), fmi2Error);
    ASSERT_EQ(stateOf(c), vt::fmi::modelError);
    logRecorder().clear();
    ASSERT_EQ(fmu().Reset(c), fmi2OK);
    EXPECT_EQ(run(c), fresh);
    fmu().FreeInstance(c);
}

}  // namespace
