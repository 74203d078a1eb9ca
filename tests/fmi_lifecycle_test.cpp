// The lifecycle exports after instantiation: experiment set-up and
// initialisation failures and their recovery, termination, reset, release,
// and two instances sharing the one session object.
#include <limits>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

// The fixture adds nothing to SessionTest and only gives these tests their own group name.
class Lifecycle : public SessionTest {};

// One way the Java side can refuse a call. Each row pairs that refusal with what getLasterror
// answers and with the text the library is expected to log. The setup, initialisation and reset
// tests all use these rows.
struct JavaRefusal {
    const char* label;
    // "throw:<message>" makes the method throw; otherwise its answer.
    const char* behaviour;
    // The answer scripted for getLasterror. When it is empty, the rows expect the exception text
    // or a fixed sentence instead. When it is not empty, this text is logged in preference to the
    // exception text.
    const char* lastError;
    // The exact text of the expected error line. It is passed as the argument of a "%s" format, so
    // any '%' in it must come out literally.
    const char* reported;
};

// Sends a behaviour string to Script. rfind with position 0 only matches at the start, so it works
// as a prefix test, and substr(6) drops the six characters of "throw:". For example, "throw:bad
// stop" becomes throwFrom(method, "bad stop"), while "false" becomes answer(method, "false").
void script(const char* method, const std::string& behaviour) {
    if (behaviour.rfind("throw:", 0) == 0) {
        Script::throwFrom(method, behaviour.substr(6));
    } else {
        Script::answer(method, behaviour);
    }
}

TEST_F(Lifecycle, SetupFailureReportsTheJavaTextAndKeepsTheStartTime) {
    // The '%s' and '%n' inside the Java texts check that the library logs Java's text through "%s"
    // and never uses it as a format. The middle row shows the exception's class and message being
    // used when getLasterror gives nothing.
    const std::vector<JavaRefusal> rows = {
        {"answered false", "false", "stop time 100% beyond %s", "stop time 100% beyond %s"},
        {"threw, no reason given", "throw:bad stop", "", "java.lang.RuntimeException: bad stop"},
        {"threw, reason given", "throw:bad stop", "told %n", "told %n"},
    };
    for (const JavaRefusal& row : rows) {
        SCOPED_TRACE(row.label);
        // Clears the scripting so each row starts with only its own answers and not the previous
        // row's armed throw.
        Script::reset();
        fmi2Component c = instanceIn(modelInstantiated);
        ASSERT_NE(c, nullptr);
        script("doSetupExperiment", row.behaviour);
        Script::answer("getLasterror", row.lastError);
        // mark.since() then lists only the Java calls made after this point, leaving out the ones
        // instantiation made.
        const CallMark mark;

        // The tolerance is defined here (1e-6), but the expected Java call below carries only the
        // start 1.5, the stop flag and the stop 4.0, so the tolerance never reaches Java.
        EXPECT_EQ(fmu().SetupExperiment(c, fmi2True, 1e-6, 1.5, fmi2True, 4.0), fmi2Error);
        EXPECT_EQ(
            loggedLines(),
            (std::vector<std::string>{line(fmi2Error, "logFmiCall", "inst", "%s", row.reported)}));
        // A refused setup does not move the state. The start time 1.5 is kept even though Java
        // refused, as the next check shows.
        EXPECT_EQ(stateOf(c), modelInstantiated);
        EXPECT_EQ(timeOf(c), 1.5);
        // getLasterror is asked in every row, including the rows where doSetupExperiment threw.
        EXPECT_EQ(mark.since(), (std::vector<std::string>{"doSetupExperiment(inst, 1.5, true, 4.0)",
                                                          "getLasterror()"}));

        // The instance goes on; the start time is what a host reads back.
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        double lastTime = -1.0;
        // No step has been taken, so the last successful time read back is the start time 1.5 that
        // the refused setup stored.
        EXPECT_EQ(fmu().GetRealStatus(c, fmi2LastSuccessfulTime, &lastTime), fmi2OK);
        EXPECT_EQ(lastTime, 1.5);
        release(c);
        // Clearing the log lets the next row's loggedLines comparison see only that row's single
        // line.
        logRecorder().clear();
    }
}

TEST_F(Lifecycle, SetupWithTimesThatAreNoNumbersIsRefusedBeforeJava) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string startFormat = "fmi2SetupExperiment: start time %g is not a finite number.";
    const std::string stopFormat = "fmi2SetupExperiment: stop time %g is not a finite number.";
    const std::string orderFormat = "fmi2SetupExperiment: stop time %g is before start time %g.";
    struct Row {
        const char* label;
        double start;
        fmi2Boolean stopDefined;
        double stop;
        // A reference to one of the three format strings above. This is valid because the rows
        // never outlive those locals in this test's scope.
        const std::string& format;
        const char* text;  // nullptr: admitted
    };
    // The rows show %g output, so 2.0 prints as "2" and NaN as "nan". The infinite-start row also
    // has an infinite stop but expects only the start message, so the start is checked first. The
    // last two rows are admitted: an undefined stop is ignored even when it is NaN, and a stop
    // equal to the start passes because only a stop strictly before the start is refused. Their
    // format field is not read.
    const std::vector<Row> rows = {
        {"NaN start", nan, fmi2False, 0.0, startFormat,
         "fmi2SetupExperiment: start time nan is not a finite number."},
        {"infinite start", inf, fmi2True, inf, startFormat,
         "fmi2SetupExperiment: start time inf is not a finite number."},
        {"minus infinity start", -inf, fmi2False, 0.0, startFormat,
         "fmi2SetupExperiment: start time -inf is not a finite number."},
        {"NaN stop", 0.0, fmi2True, nan, stopFormat,
         "fmi2SetupExperiment: stop time nan is not a finite number."},
        {"infinite stop", 0.0, fmi2True, inf, stopFormat,
         "fmi2SetupExperiment: stop time inf is not a finite number."},
        {"stop before start", 2.0, fmi2True, 1.5, orderFormat,
         "fmi2SetupExperiment: stop time 1.5 is before start time 2."},
        {"undefined stop is not read", 1.0, fmi2False, nan, startFormat, nullptr},
        {"stop equal to start", 1.0, fmi2True, 1.0, startFormat, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fmi2Component c = instanceIn(modelInstantiated);
        ASSERT_NE(c, nullptr);
        const CallMark mark;
        const fmi2Status status =
            fmu().SetupExperiment(c, fmi2False, 0.0, row.start, row.stopDefined, row.stop);
        EXPECT_EQ(stateOf(c), modelInstantiated);
        if (row.text == nullptr) {
            EXPECT_EQ(status, fmi2OK);
            // An admitted setup makes exactly one Java call, doSetupExperiment.
            EXPECT_EQ(mark.since().size(), 1u) << ::testing::PrintToString(mark.since());
            EXPECT_EQ(timeOf(c), row.start);
        } else {
            EXPECT_EQ(status, fmi2Error);
            EXPECT_EQ(loggedLines(), (std::vector<std::string>{line(
                                         fmi2Error, "logFmiCall", "inst", row.format, row.text)}));
            // The refusal happens before Java is reached, and the time stays 0.0, so a bad start
            // time is never stored.
            EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
            EXPECT_EQ(timeOf(c), 0.0);
            // A host that fixes its times goes on with the same instance.
            EXPECT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
            EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        }
        release(c);
        logRecorder().clear();
    }
}

TEST_F(Lifecycle, FailedInitialisationStaysInInitialisationModeAndCanBeRetried) {
    const std::vector<JavaRefusal> rows = {
        {"answered false", "false", "no %n convergence", "no %n convergence"},
        {"threw, no reason given", "throw:no model", "", "java.lang.RuntimeException: no model"},
        {"threw, reason given", "throw:no model", "model file missing", "model file missing"},
    };
    for (const JavaRefusal& row : rows) {
        SCOPED_TRACE(row.label);
        Script::reset();
        fmi2Component c = instanceIn(modelInitializationMode);
        ASSERT_NE(c, nullptr);
        script("doInitializeModel", row.behaviour);
        Script::answer("getLasterror", row.lastError);
        const CallMark mark;

        // Leaving initialisation is where doInitializeModel runs, so this is the call that fails.
        EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2Error);
        EXPECT_EQ(loggedLines(), (std::vector<std::string>{errorLine("inst", "%s", row.reported)}));
        EXPECT_EQ(stateOf(c), modelInitializationMode);
        // Values stay dirty and calculateValues is skipped, so nothing from the failed
        // initialisation is taken as output.
        EXPECT_EQ(valuesDirtyOf(c), fmi2True);
        EXPECT_FALSE(traceHasLine("calculateValues"));
        EXPECT_FALSE(traceHasLine("doInitializeModel returned true"));
        EXPECT_EQ(mark.since(),
                  (std::vector<std::string>{"doInitializeModel(inst)", "getLasterror()"}));

        // The Java side recovers; the host sets an input and tries again.
        Script::reset();
        Script::answer("getData", "4.5,5.5");
        logRecorder().clear();
        traceCapture().clear();
        // Reference 4 is the fifth of the five reals.
        const fmi2ValueReference input = 4;
        const double value = 2.0;
        ASSERT_EQ(fmu().SetReal(c, &input, 1, &value), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        EXPECT_EQ(stateOf(c), modelStepComplete);
        EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
        EXPECT_TRUE(traceContainsInOrder(
            {"Calling doInitializeModel", "doInitializeModel returned true", "calculateValues"}));
        // The whole Java call list since the reset. SetReal asks for number_of_reals before it
        // writes. A successful initialisation then fetches getData and number_of_outputs.
        EXPECT_EQ(Script::calls(), (std::vector<std::string>{
                                       "getProp(inst, number_of_reals)",
                                       "setReal(inst, 4, 2.0)",
                                       "doInitializeModel(inst)",
                                       "getData(inst)",
                                       "getProp(inst, number_of_outputs)",
                                   }));
        const fmi2ValueReference all[5] = {0, 1, 2, 3, 4};
        double values[5] = {};
        ASSERT_EQ(fmu().GetReal(c, all, 5, values), fmi2OK);
        // Both getData values, 4.5 and 5.5, appear at references 0 and 1 and again at 2 and 3. The
        // input set at reference 4 keeps 2.0.
        EXPECT_EQ(std::vector<double>(values, values + 5),
                  (std::vector<double>{4.5, 5.5, 4.5, 5.5, 2.0}));
        // A step after the retry shows that the recovered instance is fully usable.
        EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2False), fmi2OK);
        release(c);
    }
}

TEST_F(Lifecycle, SetupIsAdmittedUntilInitialisationStarts) {
    fmi2Component c = instanceIn(modelInstantiated);
    ASSERT_NE(c, nullptr);
    const CallMark mark;
    EXPECT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    // The second setup replaces the first, so the time becomes 2.0.
    EXPECT_EQ(fmu().SetupExperiment(c, fmi2True, 1e-3, 2.0, fmi2True, 8.0), fmi2OK);
    EXPECT_EQ(timeOf(c), 2.0);
    EXPECT_EQ(stateOf(c), modelInstantiated);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    // Once initialisation has started, a setup is an illegal call sequence. It moves the instance
    // to modelError, keeps the time 2.0 and makes no Java call.
    EXPECT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 3.0, fmi2False, 0.0), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(timeOf(c), 2.0);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"doSetupExperiment(inst, 0.0, false, 0.0)",
                                                      "doSetupExperiment(inst, 2.0, true, 8.0)"}));
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine("inst", "%s: Illegal call sequence.",
                                                  "fmi2SetupExperiment: Illegal call sequence.")}));
}

TEST_F(Lifecycle, SetupOnNullInstanceStillTracesItsParameters) {
    // A null instance is refused after its parameters are traced. The trace prints 1e-4 as 0.0001
    // and 10.0 as 10, and nothing is logged or sent to Java.
    EXPECT_EQ(fmu().SetupExperiment(nullptr, fmi2True, 1e-4, 0.5, fmi2True, 10.0), fmi2Error);
    EXPECT_EQ(traceCapture().texts(),
              (std::vector<std::string>{
                  "fmi2SetupExperiment",
                  "tolerance:0.0001. starttime: 0.5. stoptimedefined: 1. stoptime: 10",
                  "    invalidState !comp return true",
              }));
    EXPECT_TRUE(logRecorder().entries().empty());
    EXPECT_TRUE(Script::calls().empty());
}

TEST_F(Lifecycle, TerminateSucceedsWhateverTheJavaSideDoes) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    // doTerminate is made to throw. The expected result is still fmi2OK, with the exception only
    // traced and never logged.
    Script::throwFrom("doTerminate", "already gone");
    const CallMark mark;
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelTerminated);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"doTerminate(inst)"}));
    EXPECT_TRUE(traceContainsInOrder({"fmi2Terminate", "doTerminate", "Exception j_doTerminate"}));
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
    // A second terminate is out of sequence.
    EXPECT_EQ(fmu().Terminate(c), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
}

TEST_F(Lifecycle, ResetAfterTerminateInstantiatesTheModelAgain) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    // A step at time 2.0 leaves a non-zero time and dirty values, so the reset below has something
    // to undo.
    ASSERT_EQ(fmu().DoStep(c, 2.0, 0.5, fmi2False), fmi2OK);
    // Read once so that values are clean again before the reset.
    const fmi2ValueReference vr = 0;
    double value = 0.0;
    ASSERT_EQ(fmu().GetReal(c, &vr, 1, &value), fmi2OK);
    ASSERT_EQ(valuesDirtyOf(c), fmi2False);
    ASSERT_EQ(fmu().Terminate(c), fmi2OK);
    // Taken after the first run's allocations, so any new array made by the reset would raise this
    // count.
    const std::size_t requestsBefore = countingAllocator().requestCount();

    const CallMark mark;
    // A reset frees the Java model and instantiates it again, then reads the real count anew. The
    // state returns to modelInstantiated, the time to 0.0, all five reals to zero, and the values
    // are marked dirty.
    EXPECT_EQ(fmu().Reset(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelInstantiated);
    EXPECT_EQ(valuesDirtyOf(c), fmi2True);
    EXPECT_EQ(timeOf(c), 0.0);
    EXPECT_EQ(realsOf(c), std::vector<double>(5, 0.0));
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"doFreeInstance(inst)",
                                                      "doInstantiate(inst, file:///r)",
                                                      "getProp(inst, number_of_reals)"}));
    // The count is still 5, so the existing array is reused and no allocation is requested.
    EXPECT_EQ(countingAllocator().requestCount(), requestsBefore) << "same length: same array";
    EXPECT_FALSE(traceHasLine("DeleteGlobalRef")) << "the session object stays";
    const std::vector<int> receivers = Script::receivers();
    // The receiver numbers identify session objects. The last call still goes to object 1, and
    // only one object was ever created.
    EXPECT_EQ(receivers.back(), 1) << "no new session object";
    EXPECT_EQ(Script::created(), 1);

    EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    // Six calls since the mark: the three from the reset plus three from entering and leaving
    // initialisation.
    EXPECT_EQ(mark.since().size(), 6u);
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
}

// A model the Java side does not make again leaves the instance in
// modelError, reported as a failed instantiation is; a later reset recovers.
TEST_F(Lifecycle, ResetThatJavaRefusesLeavesModelError) {
    // With an empty getLasterror and a false answer, the library logs a fixed sentence naming the
    // Java method. A throw logs the exception text instead.
    const std::vector<JavaRefusal> rows = {
        {"answered false with a reason", "false", "licence 100% used", "licence 100% used"},
        {"answered false without one", "false", "",
         "VeltraSim.doInstantiate answered false without giving a reason"},
        {"threw", "throw:no model", "", "java.lang.RuntimeException: no model"},
    };
    for (const JavaRefusal& row : rows) {
        SCOPED_TRACE(row.label);
        Script::reset();
        fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
        ASSERT_NE(c, nullptr);
        script("doInstantiate", row.behaviour);
        Script::answer("getLasterror", row.lastError);
        const CallMark mark;

        // The expected log has three lines: the call line, a generic process error, and then the
        // reason.
        EXPECT_EQ(fmu().Reset(c), fmi2Error);
        EXPECT_EQ(stateOf(c), modelError);
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{
                      callLine("inst", "fmi2Reset"),
                      errorLine("inst", "fmi2Reset: Process error", "fmi2Reset: Process error"),
                      errorLine("inst", "%s", row.reported)}));
        EXPECT_EQ(mark.since(),
                  (std::vector<std::string>{"doFreeInstance(inst)", "doInstantiate(inst, file:///r)",
                                            "getLasterror()"}));

        // With the refusal cleared, a second reset leads from modelError back to
        // modelInstantiated.
        Script::reset();
        logRecorder().clear();
        EXPECT_EQ(fmu().Reset(c), fmi2OK);
        EXPECT_EQ(stateOf(c), modelInstantiated);
        release(c);
    }
}

// The array follows the count the Java side reports at the reset, as it
// does at instantiation; without memory for it the old one stays.
TEST_F(Lifecycle, ResetTakesTheRealCountAgain) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    // Makes the reset read a count of 7 instead of 5.
    Script::putProp("number_of_reals", "7");
    ASSERT_EQ(fmu().Reset(c), fmi2OK);
    EXPECT_EQ(realCountOf(c), 7);
    EXPECT_EQ(realsOf(c), std::vector<double>(7, 0.0));
    // Reference 6 is the last one that a count of 7 admits.
    const fmi2ValueReference last = 6;
    const double value = 6.5;
    EXPECT_EQ(fmu().SetReal(c, &last, 1, &value), fmi2OK);

    Script::putProp("number_of_reals", "9");
    countingAllocator().reset();
    // Fails the first allocation request of the next reset, which is the one for an array of 9
    // reals.
    countingAllocator().failRequest(1);
    EXPECT_EQ(fmu().Reset(c), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    // The failed allocation leaves the old array and its count of 7 in place, while the instance
    // moves to modelError.
    EXPECT_EQ(realCountOf(c), 7);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{errorLine(
                                 "inst", "fmi2Reset: Out of memory.", "fmi2Reset: Out of memory.")}));
    release(c);
}

TEST_F(Lifecycle, FreeInstanceInModelErrorGivesEverythingBack) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    // CancelStep in modelStepComplete answers fmi2Error, which is used here only to reach
    // modelError.
    ASSERT_EQ(fmu().CancelStep(c), fmi2Error);
    ASSERT_EQ(stateOf(c), modelError);
    const CallMark mark;
    traceCapture().clear();
    release(c);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"doFreeInstance(inst)"}));
    // Every allocation the instance made has been returned, even though it was freed in
    // modelError.
    EXPECT_EQ(countingAllocator().outstanding(), outstandingBefore_);
    EXPECT_TRUE(traceContainsInOrder({"fmi2FreeInstance", "doFreeInstance", "Done"}));

    traceCapture().clear();
    // Freeing a null instance only traces the function name, with no Java call and no other trace.
    fmu().FreeInstance(nullptr);
    EXPECT_EQ(traceCapture().texts(), (std::vector<std::string>{"fmi2FreeInstance"}));
}

TEST_F(Lifecycle, SecondInstanceKeepsWorkingAfterTheOtherIsFreed) {
    // Both instances get the same answer, so A's reads below can only match this script.
    Script::answer("getData", "1.5,2.5");
    fmi2Component a = instantiate("A");
    fmi2Component b = instantiate("B");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    traceCapture().clear();
    const CallMark mark;
    release(b);
    // B is freed while A lives, so the shared session object must not be released.
    EXPECT_FALSE(traceHasLine("DeleteGlobalRef")) << "session object dropped while A lives";

    ASSERT_EQ(fmu().SetupExperiment(a, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(a), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(a), fmi2OK);
    ASSERT_EQ(fmu().DoStep(a, 0.0, 0.25, fmi2False), fmi2OK);
    const fmi2ValueReference vr[2] = {0, 3};
    double values[2] = {};
    ASSERT_EQ(fmu().GetReal(a, vr, 2, values), fmi2OK);
    // References 0 and 3 carry the first and second getData values respectively.
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], 2.5);
    ASSERT_EQ(fmu().Terminate(a), fmi2OK);
    EXPECT_FALSE(traceHasLine("DeleteGlobalRef"));
    release(a);
    // The global reference to the session object is deleted only when the last instance is freed.
    EXPECT_TRUE(traceHasLine("DeleteGlobalRef")) << "the last instance releases the session object";

    EXPECT_EQ(mark.since(), (std::vector<std::string>{
                                "doFreeInstance(B)",
                                "doSetupExperiment(A, 0.0, false, 0.0)",
                                "doInitializeModel(A)",
                                "getData(A)",
                                "getProp(A, number_of_outputs)",
                                "getProp(A, number_of_inputs)",
                                "getProp(A, number_of_outputs)",
                                "doStepModel(A, 0.0, 0.25, [0.0])",
                                "getData(A)",
                                "getProp(A, number_of_outputs)",
                                "getProp(A, number_of_reals)",
                                "doTerminate(A)",
                                "doFreeInstance(A)",
                            }));
    // Everything after B's instantiation went to the session object made for it.
    const std::vector<int> receivers = Script::receivers();
    // Walks the last since().size() receivers, which are the calls made after the mark, assuming
    // one receiver is recorded per listed call.
    for (std::size_t i = receivers.size() - mark.since().size(); i < receivers.size(); ++i) {
        EXPECT_EQ(receivers[i], 2);
    }
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
}

}  // namespace
