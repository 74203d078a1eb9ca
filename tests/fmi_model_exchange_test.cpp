// Model exchange through the real library: event mode, continuous-time mode,
// the event indicator and the empty state vector. None of these calls may
// reach the Java session object.
#include <functional>
#include <limits>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

// The fixture adds nothing to SessionTest and only gives these tests their own group name.
class ModelExchange : public SessionTest {};

TEST_F(ModelExchange, RunThroughEventAndContinuousTimeModeNeverReachesJava) {
    Script::answer("getData", "1.5,2.5");
    fmi2Component c = instantiate("me", fmi2ModelExchange, fmi2True);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    // In model exchange, leaving initialisation lands in event mode with a new event iteration
    // pending.
    EXPECT_EQ(stateOf(c), modelEventMode);
    EXPECT_EQ(newEventIterationOf(c), fmi2True);
    // Snapshots of the Java calls and the log taken here let the checks below prove that
    // model-exchange calls add no Java call.
    const std::vector<std::string> javaBeforeModelExchange = Script::calls();
    const std::vector<std::string> logBeforeModelExchange = loggedLines();
    logRecorder().clear();

    // Every flag false and no time event, whatever the caller's record held.
    fmi2EventInfo info{fmi2True, fmi2True, fmi2True, fmi2True, fmi2True, 99.0};
    ASSERT_EQ(fmu().NewDiscreteStates(c, &info), fmi2OK);
    EXPECT_EQ(info.newDiscreteStatesNeeded, fmi2False);
    EXPECT_EQ(info.terminateSimulation, fmi2False);
    EXPECT_EQ(info.nominalsOfContinuousStatesChanged, fmi2False);
    EXPECT_EQ(info.valuesOfContinuousStatesChanged, fmi2False);
    EXPECT_EQ(info.nextEventTimeDefined, fmi2False);
    EXPECT_EQ(info.nextEventTime, 0.0);
    // NewDiscreteStates ends the pending event iteration, while the state remains event mode.
    EXPECT_EQ(newEventIterationOf(c), fmi2False);
    EXPECT_EQ(stateOf(c), modelEventMode);

    ASSERT_EQ(fmu().EnterContinuousTimeMode(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelContinuousTimeMode);
    // 1/3 is used so the logged time shows the %.16g precision, printed as 0.3333333333333333.
    ASSERT_EQ(fmu().SetTime(c, 1.0 / 3.0), fmi2OK);
    EXPECT_EQ(timeOf(c), 1.0 / 3.0);

    fmi2Boolean enterEventMode = fmi2True;
    fmi2Boolean terminate = fmi2True;
    // Both outputs start true and must come back false, so the call writes them rather than
    // leaving them.
    ASSERT_EQ(fmu().CompletedIntegratorStep(c, fmi2True, &enterEventMode, &terminate), fmi2OK);
    EXPECT_EQ(enterEventMode, fmi2False);
    EXPECT_EQ(terminate, fmi2False);

    double indicators[2] = {7.0, 7.0};
    // There is exactly one event indicator: only the first slot is written (0.0), and the second
    // keeps 7.0.
    ASSERT_EQ(fmu().GetEventIndicators(c, indicators, 1), fmi2OK);
    EXPECT_EQ(indicators[0], 0.0);
    EXPECT_EQ(indicators[1], 7.0);

    // Zero states: admitted with an array that is present, and untouched.
    double vector[2] = {42.0, 42.0};
    EXPECT_EQ(fmu().SetContinuousStates(c, vector, 0), fmi2OK);
    EXPECT_EQ(fmu().GetDerivatives(c, vector, 0), fmi2OK);
    EXPECT_EQ(fmu().GetContinuousStates(c, vector, 0), fmi2OK);
    EXPECT_EQ(fmu().GetNominalsOfContinuousStates(c, vector, 0), fmi2OK);
    EXPECT_EQ(vector[0], 42.0);
    EXPECT_EQ(vector[1], 42.0);
    EXPECT_EQ(stateOf(c), modelContinuousTimeMode);

    // Entering event mode again sets a new event iteration pending.
    ASSERT_EQ(fmu().EnterEventMode(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelEventMode);
    EXPECT_EQ(newEventIterationOf(c), fmi2True);
    ASSERT_EQ(fmu().NewDiscreteStates(c, &info), fmi2OK);
    EXPECT_EQ(newEventIterationOf(c), fmi2False);
    ASSERT_EQ(fmu().EnterContinuousTimeMode(c), fmi2OK);
    ASSERT_EQ(fmu().SetTime(c, 2.5), fmi2OK);
    EXPECT_EQ(timeOf(c), 2.5);

    // The zero-length state calls log nothing except the nominals line. Its %d gets nx minus one,
    // which is -1 here, and it uses the shorter function name.
    const std::vector<std::string> expectedLog = {
        callLine("me", "fmi2NewDiscreteStates"),
        callLine("me", "fmi2EnterContinuousTimeMode"),
        line(fmi2OK, "logFmiCall", "me", "fmi2SetTime: time=%.16g",
             "fmi2SetTime: time=0.3333333333333333"),
        callLine("me", "fmi2CompletedIntegratorStep"),
        line(fmi2OK, "logFmiCall", "me", "fmi2GetEventIndicators: z%d = %.16g",
             "fmi2GetEventIndicators: z0 = 0"),
        line(fmi2OK, "logFmiCall", "me", "fmi2GetNominalContinuousStates: x_nominal[0..%d] = 1.0",
             "fmi2GetNominalContinuousStates: x_nominal[0..-1] = 1.0"),
        callLine("me", "fmi2EnterEventMode"),
        callLine("me", "fmi2NewDiscreteStates"),
        callLine("me", "fmi2EnterContinuousTimeMode"),
        line(fmi2OK, "logFmiCall", "me", "fmi2SetTime: time=%.16g", "fmi2SetTime: time=2.5"),
    };
    EXPECT_EQ(loggedLines(), expectedLog);
    EXPECT_EQ(Script::calls(), javaBeforeModelExchange) << "a model-exchange call reached Java";

    // Terminate in model exchange still calls doTerminate, as the full Java list below shows.
    ASSERT_EQ(fmu().Terminate(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelTerminated);
    release(c);

    // The log from before model exchange: the instantiation GUID, the setup with tolerance
    // undefined, and the two initialisation calls.
    EXPECT_EQ(logBeforeModelExchange,
              (std::vector<std::string>{
                  line(fmi2OK, "logFmiCall", "me", "fmi2Instantiate: GUID=%s",
                       std::string("fmi2Instantiate: GUID=") + kGuid),
                  line(fmi2OK, "logFmiCall", "me",
                       "fmi2SetupExperiment: toleranceDefined=%d tolerance=%g",
                       "fmi2SetupExperiment: toleranceDefined=0 tolerance=0"),
                  callLine("me", "fmi2EnterInitializationMode"),
                  callLine("me", "fmi2ExitInitializationMode"),
              }));
    // The complete Java traffic of the run has no doStepModel and no getData after initialisation.
    EXPECT_EQ(Script::calls(), (std::vector<std::string>{
                                   "create()",
                                   "doInitConnection()",
                                   "doInstantiate(me, file:///r)",
                                   "getProp(me, number_of_reals)",
                                   "doSetupExperiment(me, 0.0, false, 0.0)",
                                   "doInitializeModel(me)",
                                   "getData(me)",
                                   "getProp(me, number_of_outputs)",
                                   "doTerminate(me)",
                                   "doFreeInstance(me)",
                               }));
}

// One refused call on a fresh instance: the message, modelError, fmi2Error,
// nothing written and nothing sent to Java.
struct Refusal {
    const char* label;
    // The state the fresh instance is put in before the call.
    std::uint32_t from;
    // Gets the instance and a three-slot array filled with 42.0, and returns the refused call's
    // status.
    std::function<fmi2Status(fmi2Component, double*)> call;
    const char* format;
    const char* text;
};

TEST_F(ModelExchange, RefusedCallsNameTheirArgumentAndLeaveModelError) {
    // The lambdas capture f by reference, so fmu()'s result must outlive the loop below.
    const auto& f = fmu();
    const char* const kCount = "%s: Invalid argument %s = %d. Expected %d.";
    const char* const kNull = "%s: Invalid argument %s = NULL.";
    const char* const kSequence = "%s: Illegal call sequence.";
    // The count is checked before the array pointer, as the third row shows. For nominals, the
    // count and null messages use the shorter name, while the call-sequence message uses the
    // export's own name.
    const std::vector<Refusal> rows = {
        {"event indicators, ni 0", modelEventMode,
         [&](fmi2Component c, double* a) { return f.GetEventIndicators(c, a, 0); }, kCount,
         "fmi2GetEventIndicators: Invalid argument ni = 0. Expected 1."},
        {"event indicators, ni 2", modelContinuousTimeMode,
         [&](fmi2Component c, double* a) { return f.GetEventIndicators(c, a, 2); }, kCount,
         "fmi2GetEventIndicators: Invalid argument ni = 2. Expected 1."},
        {"event indicators, ni 2 and no array: the count is tested first", modelEventMode,
         [&](fmi2Component c, double*) { return f.GetEventIndicators(c, nullptr, 2); }, kCount,
         "fmi2GetEventIndicators: Invalid argument ni = 2. Expected 1."},
        {"event indicators, no array", modelEventMode,
         [&](fmi2Component c, double*) { return f.GetEventIndicators(c, nullptr, 1); }, kNull,
         "fmi2GetEventIndicators: Invalid argument eventIndicators[] = NULL."},
        {"set states, nx 1", modelContinuousTimeMode,
         [&](fmi2Component c, double* a) { return f.SetContinuousStates(c, a, 1); }, kCount,
         "fmi2SetContinuousStates: Invalid argument nx = 1. Expected 0."},
        {"set states, no array", modelContinuousTimeMode,
         [&](fmi2Component c, double*) { return f.SetContinuousStates(c, nullptr, 0); }, kNull,
         "fmi2SetContinuousStates: Invalid argument x[] = NULL."},
        {"derivatives, nx 1", modelContinuousTimeMode,
         [&](fmi2Component c, double* a) { return f.GetDerivatives(c, a, 1); }, kCount,
         "fmi2GetDerivatives: Invalid argument nx = 1. Expected 0."},
        {"derivatives, no array", modelEventMode,
         [&](fmi2Component c, double*) { return f.GetDerivatives(c, nullptr, 0); }, kNull,
         "fmi2GetDerivatives: Invalid argument derivatives[] = NULL."},
        {"get states, nx 1", modelEventMode,
         [&](fmi2Component c, double* a) { return f.GetContinuousStates(c, a, 1); }, kCount,
         "fmi2GetContinuousStates: Invalid argument nx = 1. Expected 0."},
        {"get states, no array", modelContinuousTimeMode,
         [&](fmi2Component c, double*) { return f.GetContinuousStates(c, nullptr, 0); }, kNull,
         "fmi2GetContinuousStates: Invalid argument states[] = NULL."},
        {"nominals, nx 1: the short name", modelContinuousTimeMode,
         [&](fmi2Component c, double* a) { return f.GetNominalsOfContinuousStates(c, a, 1); },
         kCount, "fmi2GetNominalContinuousStates: Invalid argument nx = 1. Expected 0."},
        {"nominals, no array: the short name", modelEventMode,
         [&](fmi2Component c, double*) { return f.GetNominalsOfContinuousStates(c, nullptr, 0); },
         kNull, "fmi2GetNominalContinuousStates: Invalid argument x_nominal[] = NULL."},
        {"nominals in initialisation mode: the export's own name", modelInitializationMode,
         [&](fmi2Component c, double* a) { return f.GetNominalsOfContinuousStates(c, a, 0); },
         kSequence, "fmi2GetNominalsOfContinuousStates: Illegal call sequence."},
        {"continuous-time mode entered twice", modelContinuousTimeMode,
         [&](fmi2Component c, double*) { return f.EnterContinuousTimeMode(c); }, kSequence,
         "fmi2EnterContinuousTimeMode: Illegal call sequence."},
        {"event mode from initialisation mode", modelInitializationMode,
         [&](fmi2Component c, double*) { return f.EnterEventMode(c); }, kSequence,
         "fmi2EnterEventMode: Illegal call sequence."},
        {"event mode from a co-simulation step", modelStepComplete,
         [&](fmi2Component c, double*) { return f.EnterEventMode(c); }, kSequence,
         "fmi2EnterEventMode: Illegal call sequence."},
        {"integrator step in event mode", modelEventMode,
         [&](fmi2Component c, double*) {
             fmi2Boolean a = fmi2True, b = fmi2True;
             // Both flags point at true, but event mode refuses the step before checking them.
             return f.CompletedIntegratorStep(c, fmi2False, &a, &b);
         },
         kSequence, "fmi2CompletedIntegratorStep: Illegal call sequence."},
        {"integrator step without enterEventMode", modelContinuousTimeMode,
         [&](fmi2Component c, double*) {
             fmi2Boolean b = fmi2True;
             return f.CompletedIntegratorStep(c, fmi2False, nullptr, &b);
         },
         kNull, "fmi2CompletedIntegratorStep: Invalid argument enterEventMode = NULL."},
        {"integrator step without terminateSimulation", modelContinuousTimeMode,
         [&](fmi2Component c, double*) {
             fmi2Boolean a = fmi2True;
             // When terminateSimulation is null, enterEventMode must stay unwritten, so both
             // pointers are checked before either is written.
             const fmi2Status status = f.CompletedIntegratorStep(c, fmi2False, &a, nullptr);
             EXPECT_EQ(a, fmi2True) << "written although the call was refused";
             return status;
         },
         kNull, "fmi2CompletedIntegratorStep: Invalid argument terminateSimulation = NULL."},
        {"new discrete states without eventInfo", modelEventMode,
         [&](fmi2Component c, double*) { return f.NewDiscreteStates(c, nullptr); }, kNull,
         "fmi2NewDiscreteStates: Invalid argument eventInfo = NULL."},
        {"new discrete states in continuous-time mode", modelContinuousTimeMode,
         [&](fmi2Component c, double*) {
             fmi2EventInfo info{fmi2True, fmi2True, fmi2True, fmi2True, fmi2True, 5.0};
             // A refused call must leave the caller's event record as it was.
             const fmi2Status status = f.NewDiscreteStates(c, &info);
             EXPECT_EQ(info.nextEventTime, 5.0) << "written although the call was refused";
             return status;
         },
         kSequence, "fmi2NewDiscreteStates: Illegal call sequence."},
        {"set time in initialisation mode", modelInitializationMode,
         [&](fmi2Component c, double*) { return f.SetTime(c, 1.0); }, kSequence,
         "fmi2SetTime: Illegal call sequence."},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets a fresh instance, so one row's modelError does not carry into the next.
        fmi2Component c = instanceIn(row.from, "me");
        ASSERT_NE(c, nullptr);
        const double timeBefore = timeOf(c);
        const CallMark mark;
        double array[3] = {42.0, 42.0, 42.0};
        EXPECT_EQ(row.call(c, array), fmi2Error);
        EXPECT_EQ(stateOf(c), modelError);
        EXPECT_EQ(loggedLines(), (std::vector<std::string>{errorLine("me", row.format, row.text)}));
        // The first two slots must still hold 42.0 after a refused call.
        EXPECT_EQ(array[0], 42.0);
        EXPECT_EQ(array[1], 42.0);
        EXPECT_EQ(timeOf(c), timeBefore);
        // Every refusal is decided without any Java call.
        EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
        release(c);
        logRecorder().clear();
    }
}

TEST_F(ModelExchange, NullInstanceIsRefusedWithoutMessage) {
    double array[1] = {42.0};
    fmi2EventInfo info{};
    fmi2Boolean a = fmi2True, b = fmi2True;
    // A null instance gets fmi2Error with no log line, and no output argument is written.
    EXPECT_EQ(fmu().EnterEventMode(nullptr), fmi2Error);
    EXPECT_EQ(fmu().EnterContinuousTimeMode(nullptr), fmi2Error);
    EXPECT_EQ(fmu().NewDiscreteStates(nullptr, &info), fmi2Error);
    EXPECT_EQ(fmu().CompletedIntegratorStep(nullptr, fmi2False, &a, &b), fmi2Error);
    EXPECT_EQ(fmu().SetTime(nullptr, 1.0), fmi2Error);
    EXPECT_EQ(fmu().GetEventIndicators(nullptr, array, 1), fmi2Error);
    EXPECT_EQ(fmu().GetNominalsOfContinuousStates(nullptr, array, 0), fmi2Error);
    EXPECT_EQ(array[0], 42.0);
    EXPECT_EQ(a, fmi2True);
    EXPECT_TRUE(logRecorder().entries().empty());
    // The trace still records each null-instance refusal, here shown for SetTime and
    // GetEventIndicators.
    EXPECT_TRUE(
        traceContainsInOrder({"fmi2SetTime", "    invalidState !comp return true",
                              "fmi2GetEventIndicators", "    invalidState !comp return true"}));
}

TEST_F(ModelExchange, UnsupportedFunctionsAnswerErrorAndKeepTheState) {
    // Not implemented, but the state stays usable: a step still works.
    fmi2Component c = instanceIn(modelStepComplete, "cs", fmi2True);
    ASSERT_NE(c, nullptr);
    fmi2FMUstate state = nullptr;
    EXPECT_EQ(fmu().GetFMUstate(c, &state), fmi2Error);
    // A refused GetFMUstate leaves the caller's pointer null and does not change the state.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(stateOf(c), modelStepComplete);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{
                                 callLine("cs", "fmi2GetFMUstate"),
                                 errorLine("cs", "%s: Function not implemented.",
                                           "fmi2GetFMUstate: Function not implemented."),
                             }));
    // The step after the refusal shows that the unsupported call left the instance usable.
    EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2True), fmi2OK);

    // In modelInstantiated the directional derivative is refused as a call
    // sequence; the FMU-state functions are not.
    fmi2Component fresh = instanceIn(modelInstantiated, "fresh");
    ASSERT_NE(fresh, nullptr);
    // GetFMUstate is refused without a state change even in modelInstantiated, whereas the
    // directional derivative below moves the instance to modelError.
    EXPECT_EQ(fmu().GetFMUstate(fresh, &state), fmi2Error);
    EXPECT_EQ(stateOf(fresh), modelInstantiated);
    EXPECT_EQ(fmu().GetDirectionalDerivative(fresh, nullptr, 0, nullptr, 0, nullptr, nullptr),
              fmi2Error);
    EXPECT_EQ(stateOf(fresh), modelError);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{
                                 errorLine("fresh", "%s: Function not implemented.",
                                           "fmi2GetFMUstate: Function not implemented."),
                                 errorLine("fresh", "%s: Illegal call sequence.",
                                           "fmi2GetDirectionalDerivative: Illegal call sequence."),
                             }));
}

}  // namespace
