// A session class without the optional methods (setProp, doInitializeModel,
// getData, doStepModel, doTerminate, doFreeInstance): each operation that
// needs one fails on its own, quietly for the VM (the NoSuchMethodError is
// cleared), with its not-found trace, and still detaches a thread it attached.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bridge_jvm.h"
#include "support/instance_access.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;
using vt::fmi::modelError;
using vt::fmi::modelInitializationMode;
using vt::fmi::modelInstantiated;
using vt::fmi::modelStepComplete;
using vt::fmi::modelTerminated;

// Each test starts with the log, trace, allocation counts and script reset, so every message,
// trace and recorded call checked here comes from this test alone.
class MinimalSession : public ScriptedTest {};

// One FMI call of the sequence: prepare runs on the main thread before the recorders are cleared,
// so anything it logs, traces or records is not counted against the step; call runs on a fresh
// native thread.
struct Step {
    const char* what;
    std::function<void()> prepare;  // main thread
    std::function<fmi2Status()> call;  // an unknown thread
    fmi2Status expected;
    // The model state that stateOf must report once the call returned.
    std::uint32_t stateAfter;
    // Trace lines that must appear in this order; other lines may fall between them.
    std::vector<std::string> traces;
    // The exact list of calls the scripted class recorded during the step, compared in full.
    std::vector<std::string> javaCalls;
    // Exact messages: status, format and text; category logError.
    std::vector<std::tuple<fmi2Status, std::string, std::string>> messages;
};

TEST_F(MinimalSession, MissingMethodsFailOnlyTheirOwnOperations) {
    // Set by the first step and captured by reference in the later ones, so the steps only work in
    // the listed order.
    fmi2Component c = nullptr;
    double value = -1.0;
    const std::vector<Step> steps = {
        {"fmi2Instantiate", nullptr,
         [&] {
             // Instantiation runs on an unknown thread like every other step; a null instance
             // becomes fmi2Error so the common status check reports it.
             c = instantiate("old");
             return c != nullptr ? fmi2OK : fmi2Error;
         },
         fmi2OK, modelInstantiated, {"fmi2Instantiate DONE"},
         {"create()", "doInitConnection()", "doInstantiate(old, file:///res)",
          "getProp(old, number_of_reals)"},
         {}},
        {"fmi2SetupExperiment", nullptr,
         [&] { return fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0); }, fmi2OK,
         modelInstantiated, {}, {"doSetupExperiment(old, 0.0, false, 0.0)"}, {}},
        {"fmi2SetReal", [&] { ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK); },
         [&] { return setReal(c, 0, 7.0); }, fmi2OK, modelInitializationMode, {},
         {"getProp(old, number_of_reals)", "setReal(old, 0, 7.0)"}, {}},
        {"fmi2GetReal without getData: the array is left as it was", nullptr,
         [&] {
             // Reference 0 is the real the previous step set to 7.0.
             const fmi2ValueReference vr = 0;
             return fmu().GetReal(c, &vr, 1, &value);
         },
         fmi2OK, modelInitializationMode,
         {"j_getData\n", "method getData not found", "getoutputsfromveltra. outputs.size: 0"},
         {"getProp(old, number_of_outputs)", "getProp(old, number_of_reals)"},
         {{fmi2Warning, "%s: %s; outputs that did not arrive keep their last values.",
           "fmi2GetReal: no outputs arrived: the session class com.veltra.vovazadivu.VeltraSim has "
           "no method getData (Ljava/lang/String;)[D; outputs that did not arrive keep their last "
           "values."}}},
        {"fmi2ExitInitializationMode without doInitializeModel", nullptr,
         [&] { return fmu().ExitInitializationMode(c); }, fmi2Error, modelInitializationMode,
         {"doInitializeModel...", "old", "method doInitializeModel not found"},
         {},
         {{fmi2Error, "%s", "Fatal error initializing model: the session class "
                 "com.veltra.vovazadivu.VeltraSim has no method doInitializeModel "
                 "(Ljava/lang/String;)Z"}}},
        {"fmi2DoStep without doStepModel", [&] { setState(c, modelStepComplete); },
         [&] { return fmu().DoStep(c, 0.0, 1.0, fmi2True); }, fmi2Error, modelError,
         {"j_stepModel...", "method doStepModel not found", "j_stepModel did not return fmi2OK: 3",
          "stepModel did not return fmi2OK"},
         {"getProp(old, number_of_inputs)", "getProp(old, number_of_outputs)"},
         {{fmi2Error, "Error: %s",
           "Error: the session class com.veltra.vovazadivu.VeltraSim has no method doStepModel "
           "(Ljava/lang/String;DD[D)Z"}}},
        {"fmi2Terminate without doTerminate", [&] { setState(c, modelStepComplete); },
         [&] { return fmu().Terminate(c); }, fmi2OK, modelTerminated,
         {"doTerminate", "old", "method doTerminate not found"}, {}, {}},
    };
    // Each step is checked the same way: status, attachment, live thread count, model state,
    // traces, recorded Java calls and exact log messages.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.prepare) step.prepare();
        // Cleared after prepare, so only the call's own output is compared.
        logRecorder().clear();
        traceCapture().clear();
        // Script::calls only grows, so its size here marks where this step's calls begin.
        const std::size_t before = Script::calls().size();
        // Starts opposite to the expected JNI_OK, so a body that never reached the assignment
        // fails the check.
        jint stateAfter = JNI_EDETACHED;
        // An unchanged live count after the thread ended shows the thread the library attached was
        // detached, not left behind.
        const jint liveBefore = liveJavaThreads();
        // No step expects fmi2Fatal, so a call that never assigned status is caught.
        fmi2Status status = fmi2Fatal;
        onNewThread([&] {
            status = step.call();
            stateAfter = attachState();
        });
        // Stops the whole test once instantiation failed, since every later step needs c.
        ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(status, step.expected);
        // Attached by the library until the thread ended, then detached.
        EXPECT_EQ(stateAfter, JNI_OK);
        EXPECT_EQ(liveJavaThreads(), liveBefore);
        EXPECT_EQ(stateOf(c), step.stateAfter);
        EXPECT_TRUE(traceContainsInOrder(step.traces));
        EXPECT_EQ(callsSince(before), step.javaCalls);
        const std::vector<LogEntry> entries = logRecorder().entries();
        // Asserted before the loop below indexes both vectors.
        ASSERT_EQ(entries.size(), step.messages.size())
            << ::testing::PrintToString(logRecorder().texts());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].status, std::get<0>(step.messages[i]));
            EXPECT_EQ(entries[i].format, std::get<1>(step.messages[i]));
            EXPECT_EQ(entries[i].text, std::get<2>(step.messages[i]));
            EXPECT_EQ(entries[i].category, "logError");
        }
    }
    // No outputs arrived at GetReal, so the instance handed back its kept value of reference 0,
    // the 7.0 written by SetReal, not the -1.0 the array held.
    EXPECT_EQ(value, 7.0);

    // Without doFreeInstance the session object's reference is kept.
    traceCapture().clear();
    // FreeInstance is checked apart from the steps, as it has no status and c is gone afterwards.
    const std::size_t before = Script::calls().size();
    jint stateAfter = JNI_EDETACHED;
    const jint liveBefore = liveJavaThreads();
    onNewThread([&] {
        fmu().FreeInstance(c);
        stateAfter = attachState();
    });
    EXPECT_EQ(stateAfter, JNI_OK);
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    EXPECT_TRUE(traceContainsInOrder({"doFreeInstance", "old", "method doFreeInstance not found"}));
    // No DeleteGlobalRef trace: the session object's global reference is kept.
    EXPECT_EQ(traceCount("DeleteGlobalRef"), 0u);
    EXPECT_TRUE(callsSince(before).empty());
    // The instance's native memory is still all returned, though the Java reference is kept.
    expectNothingOutstanding();
}

// Java-side receivers are numbered by creation: the first instance's object is 1, the second's 2.
TEST_F(MinimalSession, AnInstantiationAfterAKeptReferenceMakesANewObject) {
    fmi2Component first = instantiate("first");
    ASSERT_NE(first, nullptr);
    fmu().FreeInstance(first);
    fmi2Component second = instantiate("second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Script::created(), 2);
    // Script::receivers() is indexed like Script::calls(), so this offset also skips earlier
    // receivers.
    const std::size_t before = Script::calls().size();
    // setReal makes two recorded calls, getProp then setReal, as in the SetReal step above; both
    // must reach object 2, not the first instance's kept object.
    ASSERT_EQ(setReal(second, 4, 1.0), fmi2OK);
    const std::vector<int> receivers = Script::receivers();
    EXPECT_EQ(std::vector<int>(receivers.begin() + static_cast<std::ptrdiff_t>(before),
                               receivers.end()),
              (std::vector<int>{2, 2}));
    fmu().FreeInstance(second);
    expectNothingOutstanding();
}

}  // namespace
