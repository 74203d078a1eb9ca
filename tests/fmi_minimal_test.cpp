// The lifecycle against a session class of an older simulator that lacks the
// optional methods: doInitializeModel, doStepModel, getData, doTerminate and
// doFreeInstance are missing.
#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

// The fixture adds nothing to SessionTest and only gives these tests their own group name.
class MissingMethods : public SessionTest {};

TEST_F(MissingMethods, InitialisationFailsAndStaysInInitialisationMode) {
    fmi2Component c = instanceIn(modelInitializationMode);
    ASSERT_NE(c, nullptr);
    const CallMark mark;
    // Without doInitializeModel, leaving initialisation fails. The state stays
    // modelInitializationMode, and the logged message names the missing method and its JNI
    // signature.
    EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2Error);
    EXPECT_EQ(stateOf(c), modelInitializationMode);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine(
                  "inst", "%s",
                  "Fatal error initializing model: the session class "
                  "com.veltra.vovazadivu.VeltraSim has no method doInitializeModel "
                  "(Ljava/lang/String;)Z")}));
    EXPECT_TRUE(traceHasLine("method doInitializeModel not found"));
    EXPECT_FALSE(traceHasLine("calculateValues"));
    // The method is found missing before any call is made, so no Java call is recorded.
    EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
    // A second attempt fails the same way.
    logRecorder().clear();
    EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2Error);
    EXPECT_EQ(stateOf(c), modelInitializationMode);
    EXPECT_EQ(logRecorder().size(), 1u);
}

TEST_F(MissingMethods, TerminateAndFreeSucceedWithoutTheirJavaMethods) {
    fmi2Component c = instanceIn(modelInitializationMode);
    ASSERT_NE(c, nullptr);
    // Initialisation cannot succeed here; put the instance where a step
    // would have left it.
    setState(c, modelStepComplete);
    const CallMark mark;
    // A missing doTerminate is only traced, and the terminate still succeeds.
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelTerminated);
    EXPECT_TRUE(traceContainsInOrder(
        {"fmi2Terminate", "doTerminate", "inst", "method doTerminate not found"}));
    traceCapture().clear();
    release(c);
    EXPECT_TRUE(traceContainsInOrder(
        {"fmi2FreeInstance", "doFreeInstance", "inst", "method doFreeInstance not found", "Done"}));
    EXPECT_FALSE(traceHasLine("DeleteGlobalRef")) << "the call never happened";
    EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
    // Freeing without doFreeInstance still returns every allocation the instance made.
    EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_);
}

TEST_F(MissingMethods, StepWithoutDoStepModelFails) {
    fmi2Component c = instanceIn(modelInitializationMode);
    ASSERT_NE(c, nullptr);
    setState(c, modelStepComplete);
    Script::answer("getLasterror", "");
    const CallMark mark;
    EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2False), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    // The library knows the cause itself: Java is not asked for a reason.
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{errorLine(
                                 "inst", "Error: %s",
                                 "Error: the session class com.veltra.vovazadivu.VeltraSim has no "
                                 "method doStepModel (Ljava/lang/String;DD[D)Z")}));
    // Each layer traces the failure on its way out. The 3 in the middle line is fmi2Error's value
    // in the FMI 2 status enumeration.
    EXPECT_TRUE(traceContainsInOrder({"method doStepModel not found",
                                      "j_stepModel did not return fmi2OK: 3",
                                      "stepModel did not return fmi2OK"}));
    // The input and output counts are asked before the missing doStepModel is found, and no other
    // Java call follows.
    EXPECT_EQ(mark.since(),
              (std::vector<std::string>{"getProp(inst, number_of_inputs)",
                                        "getProp(inst, number_of_outputs)"}));
}

}  // namespace
