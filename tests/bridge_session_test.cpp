// The session object and the failure paths of the session methods: the
// factory, the current object shared by all instances, every method
// answering false, null or throwing, and the last-error text that reaches
// the host. Java exceptions must be cleared before the next JNI call, which
// -Xcheck:jni watches for the whole program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// Fixture for the session-object tests. Its two helpers bracket each scripted case: one makes sure
// no session object is current before the case, the other proves afterwards that a normal
// instantiation still works.
class Session : public ScriptedTest {
protected:
    // Frees the last live instance, so that no session object is current.
    static void dropSession() {
        fmi2Component c = instantiate("drop");
        ASSERT_NE(c, nullptr);
        fmu().FreeInstance(c);
    }

    // The call count is taken first so that only this instantiation's Java calls are compared. The
    // expected list starts with create(), so callers must have no current session object: each
    // caller has just seen an instantiation fail with none current, or has freed the last
    // instance.
    static void expectWorkingInstantiation() {
        const std::size_t before = Script::calls().size();
        fmi2Component c = instantiate("next");
        // The log texts are printed on failure so that the library's reason shows in the test
        // output.
        ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(callsSince(before), (std::vector<std::string>{
                                          "create()", "doInitConnection()",
                                          "doInstantiate(next, file:///res)",
                                          "getProp(next, number_of_reals)"}));
        fmu().FreeInstance(c);
    }
};

// Covers the factory failing when no object is current. Each case drops the session first, so the
// failing instantiation really reaches create().
TEST_F(Session, FactoryFailureWithoutSessionFailsTheInstantiation) {
    // traces must appear in this order in the trace output. exceptionTrace says whether the
    // CallStaticObjectMethod exception trace appears exactly once (thrown) or not at all (null
    // answer). reason is the process error text the host receives.
    struct Case {
        const char* what;
        std::function<void()> script;
        std::vector<std::string> traces;
        bool exceptionTrace;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"create throws", [] { Script::throwFrom("create", "factory down"); },
         {"vtfmu/veltrasim_setup...", "veltrasim_local is null", "CallStaticObjectMethod Exception",
          "FATAL ERROR: veltrasim is null"},
         true,
         "Cannot find Java classes: VeltraSim.create threw java.lang.RuntimeException: factory "
         "down"},
        {"create answers null", [] { Script::answer("create", Script::kNull); },
         {"vtfmu/veltrasim_setup...", "veltrasim_local is null", "FATAL ERROR: veltrasim is null"},
         false,
         "Cannot find Java classes: VeltraSim.create answered null"},
    };
    // Script is reset before dropSession and c.script() runs after it. In the other order, the
    // scripted throw or null answer would hit the drop instantiation's own create() instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script::reset();
        dropSession();
        // Logs, traces and allocation counts are cleared after the drop, so they hold only the
        // failing instantiation.
        logRecorder().clear();
        traceCapture().clear();
        countingAllocator().reset();
        c.script();

        // Neither a thrown exception nor a null answer from create yields an instance.
        EXPECT_EQ(instantiate("nofactory"), nullptr);
        expectProcessError("nofactory", c.reason);
        EXPECT_TRUE(traceContainsInOrder(c.traces));
        EXPECT_EQ(traceCount("CallStaticObjectMethod Exception"), c.exceptionTrace ? 1u : 0u);
        // The four drop calls, its doFreeInstance, then the failing create(). Nothing follows
        // create(), so doInitConnection is never reached when the factory gives no object.
        EXPECT_EQ(Script::calls(), (std::vector<std::string>{"create()", "doInitConnection()",
                                                             "doInstantiate(drop, file:///res)",
                                                             "getProp(drop, number_of_reals)",
                                                             "doFreeInstance(drop)", "create()"}));
        // No allocation request was made, so nothing has to be freed when the factory fails this
        // early.
        EXPECT_EQ(countingAllocator().requestCount(), 0u);

        // Clearing the script before the check shows that the failed case left no state that
        // blocks the next instantiation.
        Script::reset();
        expectWorkingInstantiation();
    }
    expectNothingOutstanding();
}

// With an instance alive, its session object is current. A throwing create() therefore must not
// stop the next instantiation.
TEST_F(Session, FactoryFailureKeepsTheCurrentSessionObject) {
    fmi2Component first = instantiate("first");
    ASSERT_NE(first, nullptr);
    // Set after "first" is made, so only the second instantiation meets the throwing factory.
    Script::throwFrom("create", "factory down");
    const std::size_t before = Script::calls().size();
    fmi2Component second = instantiate("second");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(traceContainsInOrder({"veltrasim_local is null", "CallStaticObjectMethod Exception"}));
    // No new object: the second instance is made by the first one's object.
    EXPECT_EQ(Script::created(), 1);
    // The receivers line up index by index with the calls list, so the slice from before matches
    // the four calls checked below.
    const std::vector<int> receivers = Script::receivers();
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"create()", "doInitConnection()",
                                                            "doInstantiate(second, file:///res)",
                                                            "getProp(second, number_of_reals)"}));
    // create() is recorded with receiver 0. The three calls for "second" go to object 1, the one
    // made for "first".
    EXPECT_EQ(std::vector<int>(receivers.begin() + static_cast<std::ptrdiff_t>(before),
                               receivers.end()),
              (std::vector<int>{0, 1, 1, 1}));
    // The second instance is freed before the first, and the session object still serves the last
    // free.
    fmu().FreeInstance(second);
    fmu().FreeInstance(first);
    expectNothingOutstanding();
}

// Each instantiation replaces the current object. The replacement must then serve every live
// instance until the last one is freed, in either freeing order.
TEST_F(Session, EachInstantiationMakesANewCurrentObjectKeptUntilTheLastInstanceGoes) {
    // Which instance is freed first must not matter.
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "first freed first" : "second freed first");
        Script::reset();
        traceCapture().clear();
        // Two successful instantiations call create() twice, giving objects 1 and 2.
        fmi2Component a = instantiate("a");
        fmi2Component b = instantiate("b");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Script::created(), 2);
        // The replaced object is no longer held by the library.
        EXPECT_EQ(Script::liveSessions(), std::vector<int>{2});

        // Both instances talk to object 2 now.
        std::size_t before = Script::calls().size();
        EXPECT_EQ(setReal(a, 4, 1.0), fmi2OK);
        EXPECT_EQ(setReal(b, 4, 2.0), fmi2OK);
        std::vector<int> receivers = Script::receivers();
        EXPECT_EQ(std::vector<int>(receivers.begin() + static_cast<std::ptrdiff_t>(before),
                                   receivers.end()),
                  (std::vector<int>{2, 2, 2, 2}));

        // gone and kept swap with the loop flag, so both freeing orders run through the same
        // checks.
        fmi2Component gone = firstGoesFirst ? a : b;
        fmi2Component kept = firstGoesFirst ? b : a;
        const std::string keptName = firstGoesFirst ? "b" : "a";
        fmu().FreeInstance(gone);
        // The traces were cleared at the top of this round. No DeleteGlobalRef means the session's
        // global reference stays held while one instance lives.
        EXPECT_EQ(traceCount("DeleteGlobalRef"), 0u);

        // The survivor goes on with the same object.
        before = Script::calls().size();
        // The state is forced to step-complete, so DoStep is accepted without passing through
        // initialization.
        setState(kept, modelStepComplete);
        EXPECT_EQ(setReal(kept, 4, 3.0), fmi2OK);
        EXPECT_EQ(fmu().DoStep(kept, 0.0, 0.5, fmi2True), fmi2OK);
        EXPECT_EQ(fmu().Terminate(kept), fmi2OK);
        // setReal gives getProp and setReal. DoStep queries both dimensions, sends the stored
        // input [3.0] with doStepModel and reads back with getData. Terminate adds doTerminate.
        // That is seven calls.
        EXPECT_EQ(callsSince(before),
                  (std::vector<std::string>{
                      "getProp(" + keptName + ", number_of_reals)",
                      "setReal(" + keptName + ", 4, 3.0)",
                      "getProp(" + keptName + ", number_of_inputs)",
                      "getProp(" + keptName + ", number_of_outputs)",
                      "doStepModel(" + keptName + ", 0.0, 0.5, [3.0])",
                      "getData(" + keptName + ")", "doTerminate(" + keptName + ")"}));
        receivers = Script::receivers();
        // All seven calls reach object 2, so freeing the other instance did not change the current
        // object.
        EXPECT_EQ(std::vector<int>(receivers.begin() + static_cast<std::ptrdiff_t>(before),
                                   receivers.end()),
                  std::vector<int>(7, 2));
        fmu().FreeInstance(kept);
        // Freeing the last instance deletes exactly one global reference. Its final call still
        // goes to object 2, and afterwards no session object is live.
        EXPECT_EQ(traceCount("DeleteGlobalRef"), 1u);
        EXPECT_EQ(Script::receivers().back(), 2);
        EXPECT_EQ(Script::liveSessions(), std::vector<int>{});
    }
    expectNothingOutstanding();
}

// The counter moves on each instantiation that gets as far as the Java side, whether that
// instantiation succeeds or fails.
TEST_F(Session, CounterCountsEveryInstantiationAttempt) {
    fmi2Component ok = instantiate("one");
    // The scripted false answer makes "two" fail inside doInstantiate, after its counter value is
    // taken.
    Script::answer("doInstantiate", "false");
    EXPECT_EQ(instantiate("two"), nullptr);
    // A refused GUID is no attempt.
    const fmi2CallbackFunctions callbacks = hostCallbacks();
    // The GUID "{wrong}" is rejected before any counter value is read, so counterValues gets no
    // entry for "three".
    EXPECT_EQ(fmu().Instantiate("three", fmi2CoSimulation, "{wrong}", kResources, &callbacks,
                                fmi2False, fmi2False),
              nullptr);
    Script::answer("doInstantiate", "true");
    fmi2Component four = instantiate("four");
    // Three values, for "one", "two" and "four". The consecutive numbers show that the failed
    // "two" used one value and "three" used none.
    const std::vector<long> counters = counterValues();
    ASSERT_EQ(counters.size(), 3u);
    EXPECT_EQ(counters[1], counters[0] + 1);
    EXPECT_EQ(counters[2], counters[0] + 2);
    fmu().FreeInstance(four);
    fmu().FreeInstance(ok);
    expectNothingOutstanding();
}

// Each case fails a different step of instantiation. It checks the text the host receives, the
// trace lines, and which Java calls were made.
TEST_F(Session, FailedInstantiationReportsTheReasonAsText) {
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string reason;
        std::vector<std::string> traces;
        std::vector<std::string> javaCalls;
    };
    // The calls made when doInstantiate fails: the normal sequence up to doInstantiate, then
    // getLasterror() for the reason, with no getProp.
    const std::vector<std::string> upToInstantiate = {
        "create()", "doInitConnection()", "doInstantiate(inst, file:///res)", "getLasterror()"};
    // In the doInitConnection rows, getLasterror() follows doInitConnection directly and
    // doInstantiate is never called.
    const std::vector<Case> cases = {
        {"doInitConnection false", [] { Script::answer("doInitConnection", "false"); },
         "Not connected: VeltraSim.doInitConnection answered false without giving a reason", {"j_initConnection", "FATAL ERROR: not connected"},
         {"create()", "doInitConnection()", "getLasterror()"}},
        {"doInitConnection throws", [] { Script::throwFrom("doInitConnection", "no link"); },
         "Not connected: java.lang.RuntimeException: no link",
         {"j_initConnection Exception", "FATAL ERROR: not connected"},
         {"create()", "doInitConnection()", "getLasterror()"}},
        {"doInstantiate false",
         [] {
             Script::answer("doInstantiate", "false");
             Script::answer("getLasterror", "model file missing");
         },
         "model file missing", {"j_doInstantiate", "FATAL ERROR: j_doInstantiate", "j_getLasterror"},
         upToInstantiate},
        // With nothing from getLasterror, the exception itself is the reason.
        {"doInstantiate throws",
         [] { Script::throwFrom("doInstantiate", "bad model"); },
         "java.lang.RuntimeException: bad model",
         {"Exception j_doInstantiate 2", "FATAL ERROR: j_doInstantiate"}, upToInstantiate},
        {"getLasterror answers null",
         [] {
             Script::answer("doInstantiate", "false");
             Script::answer("getLasterror", Script::kNull);
         },
         "VeltraSim.doInstantiate answered false without giving a reason",
         {"j_getLasterror", "j_value is null"}, upToInstantiate},
        {"getLasterror throws",
         [] {
             Script::answer("doInstantiate", "false");
             Script::throwFrom("getLasterror", "no text");
         },
         "VeltraSim.doInstantiate answered false without giving a reason",
         {"j_getLasterror", "Exception j_getLasterror"}, upToInstantiate},
        // Printf directives are text; a supplementary character comes back
        // as four UTF-8 bytes and a lone surrogate as U+FFFD.
        {"Java text with directives and non-BMP characters",
         [] {
             Script::answer("doInstantiate", "false");
             Script::answer("getLasterror", u"50% done %s %n %d \U0001D11E \xD800! \xDC00\xD800");
         },
         "50% done %s %n %d \xF0\x9D\x84\x9E \xEF\xBF\xBD! \xEF\xBF\xBD\xEF\xBF\xBD",
         {"FATAL ERROR: j_doInstantiate"},
         upToInstantiate},
    };
    // The same reset, run and recovery pattern as the factory test. An instance with no current
    // object must get through create and doInitConnection again after any of these failures.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script::reset();
        logRecorder().clear();
        traceCapture().clear();
        countingAllocator().reset();
        c.script();
        EXPECT_EQ(instantiate("inst"), nullptr);
        expectProcessError("inst", c.reason);
        EXPECT_TRUE(traceContainsInOrder(c.traces));
        EXPECT_EQ(Script::calls(), c.javaCalls);
        // No allocation was requested in any row, so none of these failure paths leaves memory to
        // release.
        EXPECT_EQ(countingAllocator().requestCount(), 0u);

        Script::reset();
        expectWorkingInstantiation();
    }
    expectNothingOutstanding();
}

// A failed number_of_reals query is read as zero reals. Instantiation still succeeds, but the
// model it gives has no variables.
TEST_F(Session, DimensionQueryFailuresGiveAnEmptyModel) {
    struct Case {
        const char* what;
        std::function<void()> script;
        const char* trace;
    };
    const std::vector<Case> cases = {
        {"getProp answers null", [] { Script::putProp("number_of_reals", Script::kNull); },
         "j_value is null"},
        {"getProp throws", [] { Script::throwFrom("getProp", "no such property"); },
         "Exception j_getProp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script::reset();
        traceCapture().clear();
        countingAllocator().reset();
        logRecorder().clear();
        c.script();
        fmi2Component inst = instantiate("empty");
        ASSERT_NE(inst, nullptr);
        // The trace shows the query failed exactly once, during instantiation.
        EXPECT_EQ(traceCount(c.trace), 1u);
        const std::vector<AllocationRequest> requests = countingAllocator().requests();
        // Request 1 is the realValues allocation. A count of 0 there means the failed query was
        // taken as zero reals.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].nobj, 0u);  // realValues
        // No real variable: every reference is refused.
        EXPECT_EQ(setReal(inst, 0, 1.0), fmi2Error);
        // The refused reference is reported to the host's logger together with its number.
        EXPECT_TRUE(logRecorder().findText("fmi2SetReal: Illegal value reference 0."));
        fmu().FreeInstance(inst);
    }
    expectNothingOutstanding();
}

// One instance serves every row, so each row must start from an empty reason. A text left over
// from an earlier row would show up in a later message.
TEST_F(Session, SetupFailureSendsLastErrorAsTextAndStartsEmptyEachTime) {
    // The instance is made before any row is scripted, so its instantiation runs unscripted.
    fmi2Component c = instantiate("setup");
    ASSERT_NE(c, nullptr);
    struct Case {
        const char* what;
        std::function<void()> script;
        fmi2Status expected;
        std::string message;  // "" with expected fmi2OK: no message
        const char* trace;
    };
    const std::vector<Case> cases = {
        {"false with a reason",
         [] {
             Script::answer("doSetupExperiment", "false");
             Script::answer("getLasterror", "stop before start %s");
         },
         fmi2Error, "stop before start %s", "j_getLasterror"},
        // The reason before must not survive into this message.
        {"false without a reason",
         [] {
             Script::answer("doSetupExperiment", "false");
             Script::answer("getLasterror", Script::kNull);
         },
         fmi2Error, "VeltraSim.doSetupExperiment answered false without giving a reason",
         "j_value is null"},
        {"throws, no reason from getLasterror",
         [] { Script::throwFrom("doSetupExperiment", "setup boom"); }, fmi2Error,
         "java.lang.RuntimeException: setup boom", "Exception j_doSetupExperiment"},
        {"throws, getLasterror has the reason",
         [] {
             Script::throwFrom("doSetupExperiment", "setup boom");
             Script::answer("getLasterror", "tolerance too tight");
         },
         fmi2Error, "tolerance too tight", "Exception j_doSetupExperiment"},
        {"accepted", [] {}, fmi2OK, "", "doSetupExperiment..."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Script::reset();
        logRecorder().clear();
        traceCapture().clear();
        k.script();
        // The argument values do not matter: the scripted Java answer alone decides the result.
        EXPECT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 1.0, fmi2True, 2.0), k.expected);
        EXPECT_EQ(traceCount(k.trace), 1u);
        // Failed or accepted, a setup leaves the instance in the instantiated state, so every row
        // can call SetupExperiment again.
        EXPECT_EQ(stateOf(c), modelInstantiated);
        const std::vector<LogEntry> entries = logRecorder().entries();
        // An accepted setup logs nothing at all.
        if (k.expected == fmi2OK) {
            EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(logRecorder().texts());
            continue;
        }
        // Exactly one entry per failure, under category logFmiCall. The format is "%s", so printf
        // directives in the reason reach the host as text.
        ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(entries[0].status, fmi2Error);
        EXPECT_EQ(entries[0].category, "logFmiCall");
        EXPECT_EQ(entries[0].format, "%s");
        EXPECT_EQ(entries[0].text, k.message);
        EXPECT_EQ(entries[0].instanceName, "setup");
    }
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// A failed ExitInitializationMode leaves the instance in initialization mode, so the host can try
// again. The final exit then succeeds on the same instance.
TEST_F(Session, InitializationFailureKeepsTheInstanceInInitializationMode) {
    fmi2Component c = instantiate("init");
    ASSERT_NE(c, nullptr);
    // Initialization mode is entered only once. Every row's failing exit keeps that state, which
    // the next row depends on.
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    struct Case {
        const char* what;
        std::function<void()> script;
        std::string message;
        const char* trace;
    };
    const std::vector<Case> cases = {
        {"false with a reason",
         [] {
             Script::answer("doInitializeModel", "false");
             Script::answer("getLasterror", "init failed %n");
         },
         "init failed %n", "j_getLasterror"},
        {"false, getLasterror null",
         [] {
             Script::answer("doInitializeModel", "false");
             Script::answer("getLasterror", Script::kNull);
         },
         "VeltraSim.doInitializeModel answered false without giving a reason", "j_value is null"},
        {"throws", [] { Script::throwFrom("doInitializeModel", "init boom"); },
         "java.lang.RuntimeException: init boom", "Exception j_doInitializeModel"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Script::reset();
        logRecorder().clear();
        traceCapture().clear();
        k.script();
        // Each failure returns fmi2Error. The logged entry uses category logError, where setup
        // failures used logFmiCall.
        EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2Error);
        EXPECT_EQ(traceCount(k.trace), 1u);
        EXPECT_EQ(stateOf(c), modelInitializationMode);
        const std::vector<LogEntry> entries = logRecorder().entries();
        ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(entries[0].status, fmi2Error);
        EXPECT_EQ(entries[0].category, "logError");
        EXPECT_EQ(entries[0].format, "%s");
        EXPECT_EQ(entries[0].text, k.message);
        // calculateValues does not run for a model that failed to initialise.
        EXPECT_EQ(Script::calls(), (std::vector<std::string>{"doInitializeModel(init)",
                                                             "getLasterror()"}));
    }
    // With the script cleared, the exit succeeds. Only then are outputs fetched with getData and
    // number_of_outputs, and the state moves to step-complete.
    Script::reset();
    logRecorder().clear();
    EXPECT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelStepComplete);
    EXPECT_EQ(Script::calls(),
              (std::vector<std::string>{"doInitializeModel(init)", "getData(init)",
                                        "getProp(init, number_of_outputs)"}));
    EXPECT_TRUE(logRecorder().entries().empty());
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// doStepModel failures turn DoStep into fmi2Error with state modelError. Failures in getData still
// return fmi2OK with one warning, and the outputs keep their last values.
TEST_F(Session, StepFailuresAndExceptionsAroundTheStep) {
    fmi2Component c = instantiate("step");
    ASSERT_NE(c, nullptr);
    // Value 3.0 at reference 4 is the single input, so every doStepModel call in the rows below
    // carries [3.0].
    ASSERT_EQ(setReal(c, 4, 3.0), fmi2OK);
    struct Case {
        const char* what;
        std::function<void()> script;
        fmi2Status expected;
        // With fmi2Error the error's text; with fmi2OK the one warning's, if any.
        std::string message;
        std::vector<std::string> traces;
        std::vector<std::string> javaCalls;
    };
    // Every DoStep starts with the two dimension queries, then sends the inputs with doStepModel.
    const std::vector<std::string> stepCalls = {
        "getProp(step, number_of_inputs)", "getProp(step, number_of_outputs)",
        "doStepModel(step, 1.0, 0.5, [3.0])"};
    // Builds a row's expected calls from the common prefix plus the calls that row adds
    // afterwards.
    auto with = [&stepCalls](std::vector<std::string> tail) {
        std::vector<std::string> all = stepCalls;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // Failure rows end with getLasterror() instead of getData, so a failed step reads no outputs.
    const std::vector<Case> cases = {
        {"doStepModel false",
         [] {
             Script::answer("doStepModel", "false");
             Script::answer("getLasterror", "diverged at %g");
         },
         fmi2Error, "Error: diverged at %g",
         {"j_stepModel did not return fmi2OK: 3", "stepModel did not return fmi2OK"},
         with({"getLasterror()"})},
        {"doStepModel throws", [] { Script::throwFrom("doStepModel", "step boom"); }, fmi2Error,
         "Error: java.lang.RuntimeException: step boom",
         {"Exception j_stepModel", "j_stepModel did not return fmi2OK: 3"},
         with({"getLasterror()"})},
        {"doStepModel throws, getLasterror has the reason",
         [] {
             Script::throwFrom("doStepModel", "step boom");
             Script::answer("getLasterror", "solver stalled");
         },
         fmi2Error, "Error: solver stalled", {"Exception j_stepModel"}, with({"getLasterror()"})},
        {"getData throws", [] { Script::throwFrom("getData", "data boom"); }, fmi2OK,
         "fmi2DoStep: no outputs arrived: VeltraSim.getData threw java.lang.RuntimeException: data "
         "boom; outputs that did not arrive keep their last values.",
         {"j_getData\n", "Exception j_getData 2", "getoutputsfromveltra. outputs.size: 0"},
         with({"getData(step)"})},
        {"getData answers null", [] { Script::answer("getData", Script::kNull); }, fmi2OK,
         "fmi2DoStep: no outputs arrived: VeltraSim.getData answered null; outputs that did not "
         "arrive keep their last values.",
         {"jdoubleArray is null", "getoutputsfromveltra. outputs.size: 0"},
         with({"getData(step)"})},
        // Both dimensions read as 0: an empty input array.
        {"getProp throws", [] { Script::throwFrom("getProp", "no dimensions"); }, fmi2OK, "",
         {"Exception j_getProp", "Exception j_getProp", "j_stepModel..."},
         {"getProp(step, number_of_inputs)", "getProp(step, number_of_outputs)",
          "doStepModel(step, 1.0, 0.5, [])", "getData(step)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Script::reset();
        logRecorder().clear();
        traceCapture().clear();
        // Error rows leave the instance in modelError, so each row first puts it back to
        // step-complete.
        setState(c, modelStepComplete);
        allowOutputsWarningAgain(c);  // each row may warn once
        k.script();
        EXPECT_EQ(fmu().DoStep(c, 1.0, 0.5, fmi2True), k.expected);
        EXPECT_TRUE(traceContainsInOrder(k.traces));
        EXPECT_EQ(Script::calls(), k.javaCalls);
        const std::vector<LogEntry> entries = logRecorder().entries();
        // Rows that return fmi2OK keep the step-complete state. They log either nothing or a
        // single warning.
        if (k.expected == fmi2OK) {
            EXPECT_EQ(stateOf(c), modelStepComplete);
            if (k.message.empty()) {
                EXPECT_TRUE(entries.empty()) << ::testing::PrintToString(logRecorder().texts());
                continue;
            }
            ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(logRecorder().texts());
            // The warning is logged as fmi2Warning under logError and names the Java failure.
            EXPECT_EQ(entries[0].status, fmi2Warning);
            EXPECT_EQ(entries[0].category, "logError");
            EXPECT_EQ(entries[0].text, k.message);
            continue;
        }
        // A failed step moves the instance to modelError. Its one entry uses the format "Error:
        // %s", so the Java text goes in as an argument and is not used as a format.
        EXPECT_EQ(stateOf(c), modelError);
        ASSERT_EQ(entries.size(), 1u) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(entries[0].status, fmi2Error);
        EXPECT_EQ(entries[0].category, "logError");
        EXPECT_EQ(entries[0].format, "Error: %s");
        EXPECT_EQ(entries[0].text, k.message);
    }
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// Exceptions from Java methods that return nothing are traced and dropped. The C-side result,
// state and stored values do not change.
TEST_F(Session, ThrowingVoidMethodsChangeNoResult) {
    fmi2Component c = instantiate("void");
    ASSERT_NE(c, nullptr);
    setState(c, modelStepComplete);

    // Every value is still stored and sent after an earlier one threw.
    Script::throwFrom("setReal", "read only");
    const fmi2ValueReference vr[] = {2, 3, 4};
    const double values[] = {4.5, 5.5, 6.5};
    EXPECT_EQ(fmu().SetReal(c, vr, 3, values), fmi2OK);
    // Three exception traces, one for each reference, so the throw did not stop the loop over the
    // references.
    EXPECT_EQ(traceCount("Exception in j_doSetReal after call"), 3u);
    EXPECT_EQ(callsSince(Script::calls().size() - 3),
              (std::vector<std::string>{"setReal(void, 2, 4.5)", "setReal(void, 3, 5.5)",
                                        "setReal(void, 4, 6.5)"}));
    // Clearing the script makes the rest run normally, and it starts the call list over for the
    // index check below.
    Script::reset();
    // The value is stored all the same, and the calls after it work.
    EXPECT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
    // Index 2 follows the two dimension queries. The input [6.5] is the value set for reference 4,
    // so it was stored even though its Java setReal threw.
    EXPECT_EQ(Script::calls()[2], "doStepModel(void, 0.0, 1.0, [6.5])");

    // A throwing doTerminate still lets Terminate return fmi2OK and move the instance to
    // terminated.
    Script::throwFrom("doTerminate", "already gone");
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    EXPECT_EQ(stateOf(c), modelTerminated);
    EXPECT_EQ(traceCount("Exception j_doTerminate"), 1u);

    Script::reset();
    // A throwing doFreeInstance is traced. The global reference is still deleted after it, and
    // nothing is logged to the host.
    Script::throwFrom("doFreeInstance", "cannot free");
    traceCapture().clear();
    fmu().FreeInstance(c);
    EXPECT_TRUE(traceContainsInOrder({"doFreeInstance", "void", "Exception j_doFreeInstance",
                                      "DeleteGlobalRef"}));
    EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(logRecorder().texts());
    expectNothingOutstanding();

    // c was the last instance, so this instantiation must create a fresh session object from
    // scratch.
    Script::reset();
    expectWorkingInstantiation();
}

// Reading vt.root only affects the trace: an empty value does not stop instantiation.
TEST_F(Session, InstantiationReadsTheVtRootPropertyForTheTraceOnly) {
    fmi2Component c = instantiate("root");
    ASSERT_NE(c, nullptr);
    // The test VM sets no vt.root.
    EXPECT_TRUE(traceContainsInOrder({"java_setup...", "GetEnv Done", "getJavaProperty: vt.root",
                                      "methodid getProperty OK", "vt.root is empty",
                                      "java_setup DONE", "vtfmu/veltrasim_setup..."}));
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// A host that calls in with its own Java exception still pending: the
// exception is the host's, so the library neither clears it nor makes a JNI
// call under it (which -Xcheck:jni would report); it says what is wrong.
TEST_F(Session, AnExceptionTheHostLeftPendingIsNamedAndLeftAlone) {
    // Raises a RuntimeException on the test's own attached thread and leaves it pending while the
    // library is called.
    JNIEnv* env = testEnv();
    LocalRef<jclass> runtime(env, env->FindClass("java/lang/RuntimeException"));
    // ThrowNew returns 0 when the exception was thrown, so the rest of the test runs with it
    // pending.
    ASSERT_EQ(env->ThrowNew(runtime.get(), "the host's own"), 0);
    EXPECT_EQ(instantiate("pending"), nullptr);
    expectProcessError("pending",
                       "a Java exception is pending on the calling thread; the host must clear it before "
                       "calling the FMU");
    // The host's exception is still pending after the refused instantiation, with its text
    // unchanged, so the library did not clear it. Taking it here clears it for the calls that
    // follow.
    EXPECT_EQ(takeJavaException(env), "java.lang.RuntimeException: the host's own");
    logRecorder().clear();
    // Once the host has cleared its exception, instantiation works again on the same thread.
    fmi2Component c = instantiate("cleared");
    ASSERT_NE(c, nullptr);
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

}  // namespace
