// Co-simulation beyond a plain run: failed steps, refused step sizes, the
// status queries and the unsupported derivative calls.
#include <cmath>
#include <limits>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

// Uses the session fixture: instanceIn, the scripted Java answers and the log and call records.
class CoSimulation : public SessionTest {};

// The status queries as a C host sees them, whose status kind may be any int.
template <typename Value>
using StatusQuery = fmi2Status (*)(fmi2Component, int, Value*);

// Casts the export to a signature with an int kind, so a test can pass a value such as 7 that no
// status kind names.
template <typename Value, typename Export>
StatusQuery<Value> withIntKind(Export* query) {
    return reinterpret_cast<StatusQuery<Value>>(query);
}

struct StepFailure {
    const char* label;
    // "throw:<message>" makes doStepModel throw; otherwise its answer.
    const char* behaviour;
    // What getLasterror answers; when it is empty, the reported text is the Java exception's class
    // and message.
    const char* lastError;
    // The text expected after "Error: ". The "%d (100%)" row shows that the Java text is passed as
    // an argument to "Error: %s" and not used as a format.
    const char* reported;
};

TEST_F(CoSimulation, FailedStepReportsTheJavaTextAndKeepsTheOutputs) {
    const std::vector<StepFailure> rows = {
        {"answered false", "false", "diverged at %d (100%)", "Error: diverged at %d (100%)"},
        {"threw, no reason given", "throw:solver crashed", "",
         "Error: java.lang.RuntimeException: solver crashed"},
        {"threw, reason given", "throw:solver crashed", "step too large", "Error: step too large"},
    };
    for (const StepFailure& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts with fresh answers, a fresh instance and its own call mark.
        Script::reset();
        // These outputs are fetched while the instance is brought to step-complete and become the
        // stored reals kept in before.
        Script::answer("getData", "1.5,2.5");
        fmi2Component c = instanceIn(modelStepComplete);
        ASSERT_NE(c, nullptr);
        const fmi2ValueReference input = 4;
        const double force = 3.0;
        ASSERT_EQ(fmu().SetReal(c, &input, 1, &force), fmi2OK);
        const std::vector<double> before = realsOf(c);
        // Answers prepared for after the step; if the failed step copied them, realsOf would
        // differ from before.
        Script::answer("getData", "7.0,8.0");
        Script::answer("getLasterror", row.lastError);
        const std::string behaviour = row.behaviour;
        if (behaviour.rfind("throw:", 0) == 0) {
            // substr(6) drops the "throw:" prefix, so "throw:solver crashed" throws with the
            // message "solver crashed".
            Script::throwFrom("doStepModel", behaviour.substr(6));
        } else {
            Script::answer("doStepModel", behaviour);
        }
        const CallMark mark;

        EXPECT_EQ(fmu().DoStep(c, 1.0, 0.5, fmi2False), fmi2Error);
        EXPECT_EQ(stateOf(c), modelError);
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{errorLine("inst", "Error: %s", row.reported)}));
        EXPECT_EQ(realsOf(c), before);
        // The time is the communication point 1.0, not 1.5, because the failed step did not
        // advance it.
        EXPECT_EQ(timeOf(c), 1.0);
        // The step sends the one input, 3.0, and asks for the reason; getData is never called, so
        // the outputs stay as they were.
        EXPECT_EQ(mark.since(), (std::vector<std::string>{
                                    "getProp(inst, number_of_inputs)",
                                    "getProp(inst, number_of_outputs)",
                                    "doStepModel(inst, 1.0, 0.5, [3.0])",
                                    "getLasterror()",
                                }));
        // The 3 in the trace is fmi2Error's numeric value.
        EXPECT_TRUE(traceContainsInOrder(
            {"j_stepModel did not return fmi2OK: 3", "stepModel did not return fmi2OK"}));

        // The stored values stay readable; further steps are out of sequence.
        const fmi2ValueReference outputs[2] = {0, 1};
        double values[2] = {};
        // GetReal is still admitted in modelError and returns the outputs from before the failed
        // step.
        EXPECT_EQ(fmu().GetReal(c, outputs, 2, values), fmi2OK);
        EXPECT_EQ(values[0], 1.5);
        EXPECT_EQ(values[1], 2.5);
        logRecorder().clear();
        // DoStep in modelError is out of sequence and is refused with a second error.
        EXPECT_EQ(fmu().DoStep(c, 1.5, 0.5, fmi2False), fmi2Error);
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{errorLine("inst", "%s: Illegal call sequence.",
                                                      "fmi2DoStep: Illegal call sequence.")}));
        release(c);
        logRecorder().clear();
    }
}

TEST_F(CoSimulation, StepsThatDoNotGoForwardToAFiniteTimeAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string sizeFormat = "fmi2DoStep: communication step size must be > 0. Fount %g.";
    const std::string endFormat =
        "fmi2DoStep: the step from %g by %g does not end at a finite time.";
    struct Row {
        const char* label;
        double t;
        double h;
        // A reference to sizeFormat or endFormat, which outlive the rows.
        const std::string& format;
        const char* text;
    };
    // The size is checked first: zero, negative, NaN and either infinity all give the size
    // message. Only a positive finite size reaches the end check, and there 1e308 + 1e308
    // overflows to infinity.
    const std::vector<Row> rows = {
        {"zero", 1.0, 0.0, sizeFormat, "fmi2DoStep: communication step size must be > 0. Fount 0."},
        {"negative", 1.0, -1.0, sizeFormat,
         "fmi2DoStep: communication step size must be > 0. Fount -1."},
        {"NaN", 1.0, nan, sizeFormat, "fmi2DoStep: communication step size must be > 0. Fount nan."},
        {"infinite", 1.0, inf, sizeFormat,
         "fmi2DoStep: communication step size must be > 0. Fount inf."},
        {"minus infinity", 1.0, -inf, sizeFormat,
         "fmi2DoStep: communication step size must be > 0. Fount -inf."},
        {"NaN communication point", nan, 0.5, endFormat,
         "fmi2DoStep: the step from nan by 0.5 does not end at a finite time."},
        {"infinite communication point", inf, 0.5, endFormat,
         "fmi2DoStep: the step from inf by 0.5 does not end at a finite time."},
        {"finite point and size beyond the largest double", 1e308, 1e308, endFormat,
         "fmi2DoStep: the step from 1e+308 by 1e+308 does not end at a finite time."},
        {"negative point, end beyond the largest double", -1e308,
         std::numeric_limits<double>::max(), endFormat, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        fmi2Component c = instanceIn(modelStepComplete);
        ASSERT_NE(c, nullptr);
        const CallMark mark;
        const fmi2Status status = fmu().DoStep(c, row.t, row.h, fmi2False);
        // A null text marks the row that has to pass both checks.
        if (row.text == nullptr) {
            // -1e308 + 1.8e308 is finite: this one is a step like any other.
            EXPECT_EQ(status, fmi2OK) << ::testing::PrintToString(loggedLines());
            // A step that passes the checks reaches the Java side with its four calls.
            EXPECT_EQ(mark.since().size(), 4u) << ::testing::PrintToString(mark.since());
        } else {
            EXPECT_EQ(status, fmi2Error);
            EXPECT_EQ(stateOf(c), modelError);
            // The time stays 0.0, so the refused step recorded no communication point.
            EXPECT_EQ(timeOf(c), 0.0);
            EXPECT_EQ(loggedLines(),
                      (std::vector<std::string>{errorLine("inst", row.format, row.text)}));
            // Both checks run before any Java call.
            EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
        }
        release(c);
        logRecorder().clear();
    }
}

TEST_F(CoSimulation, StepBeforeInitialisationEndsIsOutOfSequence) {
    fmi2Component c = instanceIn(modelInitializationMode);
    ASSERT_NE(c, nullptr);
    const CallMark mark;
    // A step while still in initialization mode is refused before any Java call.
    EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2False), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine("inst", "%s: Illegal call sequence.",
                                                  "fmi2DoStep: Illegal call sequence.")}));
    EXPECT_TRUE(mark.since().empty());
}

TEST_F(CoSimulation, LastSuccessfulTimeIsTheStartOfTheLastStep) {
    // The fmi2True instance also writes the logFmiCall lines seen in later tests; the log is
    // cleared after the step so only the query's lines are checked.
    fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().DoStep(c, 2.0, 0.5, fmi2True), fmi2OK);
    logRecorder().clear();
    double time = -1.0;
    EXPECT_EQ(fmu().GetRealStatus(c, fmi2LastSuccessfulTime, &time), fmi2OK);
    // The step from 2.0 by 0.5 reports 2.0, where it started, not 2.5.
    EXPECT_EQ(time, 2.0);
    EXPECT_EQ(stateOf(c), modelStepComplete);
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());

    // With no step pending, CancelStep is out of sequence and moves the instance to modelError.
    EXPECT_EQ(fmu().CancelStep(c), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine("inst", "%s: Illegal call sequence.",
                                                  "fmi2CancelStep: Illegal call sequence.")}));
}

TEST_F(CoSimulation, UnanswerableStatusQueriesAreDiscarded) {
    const auto& f = fmu();
    struct Row {
        const char* name;
        int kind;
        const char* kindName;
        const char* format;
    };
    const char* const kDoStep =
        "%s: Can be called with fmi2DoStepStatus when fmi2DoStep returned fmi2Pending. This is "
        "not the case.";
    const char* const kPending =
        "%s: Can be called with fmi2PendingStatus when fmi2DoStep returned fmi2Pending. This is "
        "not the case.";
    const char* const kLast =
        "%s: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned fmi2Discard. "
        "This is not the case.";
    const char* const kTerminated =
        "%s: Can be called with fmi2Terminated when fmi2DoStep returned fmi2Discard. This is "
        "not the case.";
    // Each query and kind pair that is never answered gets a call line and a line saying why. Kind
    // 7 gets only the call line, named "(unknown status kind)".
    const std::vector<Row> rows = {
        {"fmi2GetStatus", fmi2DoStepStatus, "fmi2DoStepStatus", kDoStep},
        {"fmi2GetStatus", fmi2PendingStatus, "fmi2PendingStatus", kPending},
        {"fmi2GetStatus", fmi2LastSuccessfulTime, "fmi2LastSuccessfulTime", kLast},
        {"fmi2GetStatus", fmi2Terminated, "fmi2Terminated", kTerminated},
        {"fmi2GetIntegerStatus", fmi2LastSuccessfulTime, "fmi2LastSuccessfulTime", kLast},
        {"fmi2GetStringStatus", fmi2PendingStatus, "fmi2PendingStatus", kPending},
        {"fmi2GetRealStatus", fmi2DoStepStatus, "fmi2DoStepStatus", kDoStep},
        {"fmi2GetBooleanStatus", fmi2LastSuccessfulTime, "fmi2LastSuccessfulTime", kLast},
        {"fmi2GetStatus", 7, "(unknown status kind)", nullptr},
        {"fmi2GetRealStatus", 7, "(unknown status kind)", nullptr},
    };
    // One instance serves every row; the discard leaves it in step-complete, and the records are
    // cleared at the top of the loop.
    fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
    ASSERT_NE(c, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.kindName);
        logRecorder().clear();
        traceCapture().clear();
        const std::string name = row.name;
        // Sentinel values show afterwards that no query wrote through its pointer.
        fmi2Status status = fmi2Fatal;
        fmi2Real real = -1.0;
        fmi2Integer integer = -1;
        fmi2Boolean boolean = -1;
        fmi2String text = "untouched";
        fmi2Status result = fmi2OK;
        const int kind = row.kind;
        // Exactly one branch matches the row's name.
        if (name == "fmi2GetStatus")
            result = withIntKind<fmi2Status>(f.GetStatus)(c, kind, &status);
        if (name == "fmi2GetRealStatus")
            result = withIntKind<fmi2Real>(f.GetRealStatus)(c, kind, &real);
        if (name == "fmi2GetIntegerStatus") {
            result = withIntKind<fmi2Integer>(f.GetIntegerStatus)(c, kind, &integer);
        }
        if (name == "fmi2GetBooleanStatus") {
            result = withIntKind<fmi2Boolean>(f.GetBooleanStatus)(c, kind, &boolean);
        }
        if (name == "fmi2GetStringStatus") {
            result = withIntKind<fmi2String>(f.GetStringStatus)(c, kind, &text);
        }
        EXPECT_EQ(result, fmi2Discard);
        EXPECT_EQ(stateOf(c), modelStepComplete);
        std::vector<std::string> expected = {line(fmi2OK, "logFmiCall", "inst",
                                                  "%s: fmi2StatusKind = %s",
                                                  name + ": fmi2StatusKind = " + row.kindName)};
        if (row.format != nullptr) {
            std::string text16 = row.format;
            // Replaces only the first %s with the query name to get the expected text of the
            // second line.
            text16.replace(text16.find("%s"), 2, name);
            expected.push_back(errorLine("inst", row.format, text16));
        }
        EXPECT_EQ(loggedLines(), expected);
        // The trace names the export first and then the shared getStatus step.
        EXPECT_TRUE(traceContainsInOrder({name, "getStatus"}));
        EXPECT_EQ(status, fmi2Fatal);
        EXPECT_EQ(real, -1.0);
        EXPECT_EQ(integer, -1);
        EXPECT_EQ(boolean, -1);
        EXPECT_STREQ(text, "untouched");
    }
}

TEST_F(CoSimulation, TerminatedIsAnsweredAfterTerminate) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().Terminate(c), fmi2OK);
    fmi2Boolean terminated = fmi2True;
    // After Terminate, the query answers fmi2OK with fmi2False.
    EXPECT_EQ(fmu().GetBooleanStatus(c, fmi2Terminated, &terminated), fmi2OK);
    EXPECT_EQ(terminated, fmi2False);
    double time = -1.0;
    EXPECT_EQ(fmu().GetRealStatus(c, fmi2LastSuccessfulTime, &time), fmi2OK);
    // No step was taken, so the last successful time is still 0.0.
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(stateOf(c), modelTerminated);
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
}

TEST_F(CoSimulation, StatusQueriesRefuseNullValuePointers) {
    for (const bool real : {true, false}) {
        const std::string name = real ? "fmi2GetRealStatus" : "fmi2GetBooleanStatus";
        SCOPED_TRACE(name);
        fmi2Component c = instanceIn(modelStepComplete);
        ASSERT_NE(c, nullptr);
        // A null value pointer is an error and moves the instance to modelError, with "value"
        // named in the message.
        const fmi2Status status = real ? fmu().GetRealStatus(c, fmi2LastSuccessfulTime, nullptr)
                                       : fmu().GetBooleanStatus(c, fmi2Terminated, nullptr);
        EXPECT_EQ(status, fmi2Error);
        EXPECT_EQ(stateOf(c), modelError);
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{errorLine("inst", "%s: Invalid argument %s = NULL.",
                                                      name + ": Invalid argument value = NULL.")}));
        release(c);
        logRecorder().clear();
    }
}

TEST_F(CoSimulation, DerivativeCallsAreIgnoredWithAnError) {
    fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
    ASSERT_NE(c, nullptr);
    const CallMark mark;
    const fmi2ValueReference vr[2] = {4, 5};
    const fmi2Integer order[2] = {1, 1};
    const double in[2] = {1.0, 2.0};
    // The call is refused, but the state stays step-complete.
    EXPECT_EQ(fmu().SetRealInputDerivatives(c, vr, 2, order, in), fmi2Error);
    EXPECT_EQ(stateOf(c), modelStepComplete);

    double out[3] = {9.0, 9.0, 9.0};
    EXPECT_EQ(fmu().GetRealOutputDerivatives(c, vr, 2, order, out), fmi2Error);
    // Only the nvr = 2 entries are zeroed, and out[2] past them keeps its 9.0.
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 9.0);
    EXPECT_EQ(stateOf(c), modelStepComplete);
    EXPECT_EQ(
        loggedLines(),
        (std::vector<std::string>{
            line(fmi2OK, "logFmiCall", "inst", "fmi2SetRealInputDerivatives: nvr= %d",
                 "fmi2SetRealInputDerivatives: nvr= 2"),
            errorLine("inst",
                      "fmi2SetRealInputDerivatives: ignoring function call. This model cannot "
                      "interpolate inputs: canInterpolateInputs=\"fmi2False\"",
                      "fmi2SetRealInputDerivatives: ignoring function call. This model cannot "
                      "interpolate inputs: canInterpolateInputs=\"fmi2False\""),
            line(fmi2OK, "logFmiCall", "inst", "fmi2GetRealOutputDerivatives: nvr= %d",
                 "fmi2GetRealOutputDerivatives: nvr= 2"),
            errorLine("inst",
                      "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot "
                      "compute derivatives of outputs: MaxOutputDerivativeOrder=\"0\"",
                      "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot "
                      "compute derivatives of outputs: MaxOutputDerivativeOrder=\"0\""),
        }));
    // Neither derivative call reaches the Java side.
    EXPECT_TRUE(mark.since().empty());
    // The step goes on as if nothing happened.
    EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2False), fmi2OK);

    // Without an array for two values: refused after the call log, nothing written.
    logRecorder().clear();
    // With nvr 2 and no array, the call is refused and this time the instance moves to modelError.
    EXPECT_EQ(fmu().GetRealOutputDerivatives(c, vr, 2, order, nullptr), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{
                  line(fmi2OK, "logFmiCall", "inst", "fmi2GetRealOutputDerivatives: nvr= %d",
                       "fmi2GetRealOutputDerivatives: nvr= 2"),
                  errorLine("inst", "%s: Invalid argument %s = NULL.",
                            "fmi2GetRealOutputDerivatives: Invalid argument value[] = NULL."),
              }));
    // Still admitted in modelError, and nothing to write for nvr 0.
    logRecorder().clear();
    EXPECT_EQ(fmu().GetRealOutputDerivatives(c, nullptr, 0, nullptr, nullptr), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    // The two lines are the call log and the error.
    EXPECT_EQ(logRecorder().size(), 2u);
}

}  // namespace
