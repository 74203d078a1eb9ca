// A whole co-simulation run as a host makes it, through the real library and
// the scripted session class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/jvm.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"
#include "vtfmu/facts.h"

namespace {

using namespace vt::test;

using vtfmu::kGuid;

// Drives one instance through set-up, initialisation, three steps and termination, then checks the
// exact ordered list of Java calls, the outputs, allocator balance and a silent logger.
TEST(CoSimulationRun, JavaSideSeesExactlyTheCallsOfARun) {
    Script::reset();
    countingAllocator().reset();
    logRecorder().clear();
    // Properties and the getData answer are scripted before instantiation, so every later call
    // sees them.
    Script::putProp("number_of_reals", "5");
    Script::putProp("number_of_outputs", "2");
    Script::putProp("number_of_inputs", "1");
    Script::answer("getData", "1.5,2.5");
    const fmi2CallbackFunctions callbacks = hostCallbacks();

    fmi2Component c = fmu().Instantiate("run", fmi2CoSimulation, kGuid, "file:///res",
                                        &callbacks, fmi2False, fmi2False);
    ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
    ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    const fmi2ValueReference input = 4;
    const double force = 3.0;
    // Value reference 4 is the input; 3.0 set here is the only input of the whole run.
    ASSERT_EQ(fmu().SetReal(c, &input, 1, &force), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    for (int k = 0; k < 3; ++k) {
        // Three steps of 0.5 starting at 0.0, 0.5 and 1.0, matching the doStepModel calls expected
        // below.
        ASSERT_EQ(fmu().DoStep(c, 0.5 * k, 0.5, fmi2True), fmi2OK);
    }
    const fmi2ValueReference outputs[4] = {0, 1, 2, 3};
    double values[4] = {};
    ASSERT_EQ(fmu().GetReal(c, outputs, 4, values), fmi2OK);
    // Both output pairs equal the scripted getData answer 1.5,2.5.
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{1.5, 2.5, 1.5, 2.5}));
    ASSERT_EQ(fmu().Terminate(c), fmi2OK);
    fmu().FreeInstance(c);

    // Each doStepModel carries the input [3.0], since no new input is set after initialisation.
    const std::vector<std::string> expected = {
        "create()",
        "doInitConnection()",
        "doInstantiate(run, file:///res)",
        "getProp(run, number_of_reals)",
        "doSetupExperiment(run, 0.0, true, 1.0)",
        "getProp(run, number_of_reals)",
        "setReal(run, 4, 3.0)",
        "doInitializeModel(run)",
        "getData(run)",
        "getProp(run, number_of_outputs)",
        "getProp(run, number_of_inputs)",
        "getProp(run, number_of_outputs)",
        "doStepModel(run, 0.0, 0.5, [3.0])",
        "getData(run)",
        "getProp(run, number_of_inputs)",
        "getProp(run, number_of_outputs)",
        "doStepModel(run, 0.5, 0.5, [3.0])",
        "getData(run)",
        "getProp(run, number_of_inputs)",
        "getProp(run, number_of_outputs)",
        "doStepModel(run, 1.0, 0.5, [3.0])",
        "getData(run)",
        "getProp(run, number_of_outputs)",
        "getProp(run, number_of_reals)",
        "doTerminate(run)",
        "doFreeInstance(run)",
    };
    EXPECT_EQ(Script::calls(), expected);
    EXPECT_EQ(countingAllocator().outstanding(), 0u);
    EXPECT_TRUE(countingAllocator().errors().empty());
    // Logging was off at instantiation, so any message here is an error or warning.
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(logRecorder().texts());
}

}  // namespace
