// Attachment of the host's calling thread to the Java VM: a thread the VM
// does not know is attached at its first export call that needs Java, however
// many Java calls that makes, stays attached for its later calls and is
// detached when it ends, on success and failure paths alike, so that no Java
// thread outlives it; a thread the host attached stays attached.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_jvm.h"
#include "support/instance_access.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

class Attachment : public ScriptedTest {};

struct Step {
    const char* what;
    std::function<void()> prepare;  // on the main thread, before the call
    std::function<fmi2Status()> call;
    fmi2Status expected;
    std::vector<std::string> javaCalls;
    // Attachments the export makes on a fresh thread: one when it calls Java
    // at all, shared by every Java call it makes. -1: not checked.
    int attaches;
};

// Runs each step on a new native thread: the thread is unknown to the VM
// before the call, attached after it exactly when the call attached it, and
// gone from the VM's live threads once it has ended.
void runOnUnknownThreads(const std::vector<Step>& steps, const fmi2Component& c) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.prepare) step.prepare();
        const std::size_t before = Script::calls().size();
        const jlong threadsBefore = threadsEverStarted();
        const jint liveBefore = liveJavaThreads();
        jint stateBefore = JNI_OK;
        jint stateAfter = JNI_OK;
        fmi2Status status = fmi2Fatal;
        onNewThread([&] {
            stateBefore = attachState();
            status = step.call();
            stateAfter = attachState();
        });
        EXPECT_EQ(stateBefore, JNI_EDETACHED);
        if (step.attaches >= 0) {
            EXPECT_EQ(stateAfter, step.attaches > 0 ? JNI_OK : JNI_EDETACHED);
        }
        EXPECT_EQ(liveJavaThreads(), liveBefore);
        EXPECT_EQ(status, step.expected);
        const std::vector<std::string> calls = Script::calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before),
                                           calls.end()),
                  step.javaCalls);
        if (step.attaches >= 0) {
            EXPECT_EQ(threadsEverStarted() - threadsBefore, step.attaches);
        }
        if (c == nullptr) break;
    }
}

TEST_F(Attachment, AnUnknownThreadIsAttachedByItsFirstJavaCallAndDetachedWhenItEnds) {
    fmi2Component c = nullptr;
    const std::vector<Step> steps = {
        {"fmi2Instantiate (java_setup attaches, the dimension query after it shares it)", nullptr,
         [&] {
             c = instantiate("worker");
             return c != nullptr ? fmi2OK : fmi2Error;
         },
         fmi2OK,
         {"create()", "doInitConnection()", "doInstantiate(worker, file:///res)",
          "getProp(worker, number_of_reals)"},
         1},
        {"fmi2SetupExperiment", nullptr,
         [&] { return fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 2.0); }, fmi2OK,
         {"doSetupExperiment(worker, 0.0, true, 2.0)"}, 1},
        {"fmi2EnterInitializationMode", nullptr, [&] { return fmu().EnterInitializationMode(c); },
         fmi2OK, {}, 0},
        {"fmi2SetReal (one attachment around the bound query and setReal)", nullptr,
         [&] { return setReal(c, 4, 3.0); }, fmi2OK,
         {"getProp(worker, number_of_reals)", "setReal(worker, 4, 3.0)"}, 1},
        {"fmi2GetReal in initialisation mode (calculateValues and the bound query share one)",
         nullptr,
         [&] {
             fmi2Status status = fmi2Fatal;
             readReals(c, 1, &status);
             return status;
         },
         fmi2OK,
         {"getData(worker)", "getProp(worker, number_of_outputs)",
          "getProp(worker, number_of_reals)"},
         1},
        {"fmi2ExitInitializationMode", nullptr, [&] { return fmu().ExitInitializationMode(c); },
         fmi2OK, {"doInitializeModel(worker)"}, 1},
        {"fmi2DoStep (one attachment for the whole step)", nullptr,
         [&] { return fmu().DoStep(c, 0.0, 0.5, fmi2True); }, fmi2OK,
         {"getProp(worker, number_of_inputs)", "getProp(worker, number_of_outputs)",
          "doStepModel(worker, 0.0, 0.5, [3.0])", "getData(worker)"},
         1},
        {"fmi2GetReal after a step", nullptr,
         [&] {
             fmi2Status status = fmi2Fatal;
             readReals(c, 5, &status);
             return status;
         },
         fmi2OK, {"getProp(worker, number_of_outputs)", "getProp(worker, number_of_reals)"}, 1},
        {"fmi2DoStep that Java refuses (getLasterror shares the step's attachment)",
         [] { Script::answer("doStepModel", "false"); },
         [&] { return fmu().DoStep(c, 0.5, 0.5, fmi2True); }, fmi2Error,
         {"getProp(worker, number_of_inputs)", "getProp(worker, number_of_outputs)",
          "doStepModel(worker, 0.5, 0.5, [3.0])", "getLasterror()"},
         1},
        {"fmi2SetReal refused in modelError", nullptr, [&] { return setReal(c, 4, 1.0); },
         fmi2Error, {}, -1},
        {"fmi2Terminate", [&] { setState(c, vt::fmi::modelStepComplete); },
         [&] { return fmu().Terminate(c); }, fmi2OK, {"doTerminate(worker)"}, 1},
        {"fmi2FreeInstance",
         nullptr,
         [&] {
             fmu().FreeInstance(c);
             return fmi2OK;
         },
         fmi2OK, {"doFreeInstance(worker)"}, 1},
    };

    runOnUnknownThreads(steps, c);
    EXPECT_TRUE(traceContainsInOrder({"doFreeInstance", "worker", "DeleteGlobalRef"}));
    EXPECT_EQ(traceCount("FATAL ERROR: AttachCurrentThread failed"), 0u);
    EXPECT_EQ(attachState(), JNI_OK);  // the main thread is untouched
    expectNothingOutstanding();
}

TEST_F(Attachment, ExceptionPathsOnAnUnknownThreadLeaveNoJavaThreadBehind) {
    fmi2Component c = instantiate("thrower");
    ASSERT_NE(c, nullptr);
    for (const char* method : {"doSetupExperiment", "doInitializeModel", "setReal", "doStepModel",
                               "getData", "getLasterror", "doTerminate", "doFreeInstance"}) {
        Script::throwFrom(method, std::string(method) + " failed");
    }
    const std::vector<Step> steps = {
        {"fmi2SetupExperiment", nullptr,
         [&] { return fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0); }, fmi2Error,
         {"doSetupExperiment(thrower, 0.0, false, 0.0)", "getLasterror()"}, -1},
        {"fmi2SetReal", [&] { ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK); },
         [&] { return setReal(c, 4, 1.0); }, fmi2OK,
         {"getProp(thrower, number_of_reals)", "setReal(thrower, 4, 1.0)"}, -1},
        {"fmi2GetReal", nullptr,
         [&] {
             fmi2Status status = fmi2Fatal;
             readReals(c, 1, &status);
             return status;
         },
         fmi2OK,
         {"getData(thrower)", "getProp(thrower, number_of_outputs)",
          "getProp(thrower, number_of_reals)"},
         -1},
        {"fmi2ExitInitializationMode", nullptr, [&] { return fmu().ExitInitializationMode(c); },
         fmi2Error, {"doInitializeModel(thrower)", "getLasterror()"}, -1},
        {"fmi2DoStep", [&] { setState(c, vt::fmi::modelStepComplete); },
         [&] { return fmu().DoStep(c, 0.0, 0.5, fmi2True); }, fmi2Error,
         {"getProp(thrower, number_of_inputs)", "getProp(thrower, number_of_outputs)",
          "doStepModel(thrower, 0.0, 0.5, [1.0])", "getLasterror()"},
         -1},
        {"fmi2Terminate", [&] { setState(c, vt::fmi::modelStepComplete); },
         [&] { return fmu().Terminate(c); }, fmi2OK, {"doTerminate(thrower)"}, -1},
        {"fmi2FreeInstance", nullptr,
         [&] {
             fmu().FreeInstance(c);
             return fmi2OK;
         },
         fmi2OK, {"doFreeInstance(thrower)"}, -1},
    };
    runOnUnknownThreads(steps, c);
    for (const char* trace :
         {"Exception j_doSetupExperiment", "Exception j_getLasterror", "Exception in j_doSetReal after call",
          "Exception j_getData 2", "Exception j_doInitializeModel", "Exception j_stepModel",
          "Exception j_doTerminate", "Exception j_doFreeInstance"}) {
        EXPECT_GE(traceCount(trace), 1u) << trace;
    }
    expectNothingOutstanding();
}

TEST_F(Attachment, FailuresOnAnUnknownThreadLeaveNoJavaThreadBehind) {
    // A failed instantiation, and a setter refused at its second reference
    // after it has already sent the first one to Java.
    Script::answer("doInitConnection", "false");
    fmi2Component failed = reinterpret_cast<fmi2Component>(1);
    jint stateAfter = JNI_EDETACHED;
    const jint liveBefore = liveJavaThreads();
    onNewThread([&] {
        failed = instantiate("refused");
        stateAfter = attachState();
    });
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(stateAfter, JNI_OK);
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    expectProcessError("refused",
                       "Not connected: VeltraSim.doInitConnection answered false without giving a reason");

    Script::reset();
    fmi2Component c = instantiate("partial");
    ASSERT_NE(c, nullptr);
    const std::size_t before = Script::calls().size();
    const fmi2ValueReference vr[] = {1, 0x80000001u};
    const double values[] = {0.25, 0.5};
    fmi2Status status = fmi2OK;
    stateAfter = JNI_EDETACHED;
    onNewThread([&] {
        status = fmu().SetReal(c, vr, 2, values);
        stateAfter = attachState();
    });
    EXPECT_EQ(status, fmi2Error);
    EXPECT_EQ(stateAfter, JNI_OK);
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"getProp(partial, number_of_reals)",
                                                            "setReal(partial, 1, 0.25)"}));
    EXPECT_TRUE(logRecorder().findText("fmi2SetReal: Illegal value reference 2147483649."));
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Attachment, AThreadTheHostAttachedStaysAttachedAcrossCalls) {
    // Made on one unknown thread, used on a thread the host attached itself,
    // freed on the main thread: the instance is not tied to a thread.
    fmi2Component c = nullptr;
    onNewThread([&] { c = instantiate("hosted"); });
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);

    const std::size_t before = Script::calls().size();
    const jlong threadsBefore = threadsEverStarted();
    std::vector<jint> states;
    std::vector<fmi2Status> results;
    onNewThread([&] {
        JNIEnv* env = nullptr;
        if (testJvm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
            ADD_FAILURE() << "the test could not attach its thread";
            return;
        }
        results.push_back(setReal(c, 4, 2.0));
        states.push_back(attachState());
        results.push_back(fmu().DoStep(c, 0.0, 0.25, fmi2True));
        states.push_back(attachState());
        double value = 0.0;
        const fmi2ValueReference vr = 3;
        results.push_back(fmu().GetReal(c, &vr, 1, &value));
        states.push_back(attachState());
        results.push_back(fmu().Terminate(c));
        states.push_back(attachState());
        testJvm()->DetachCurrentThread();
    });
    EXPECT_EQ(results, std::vector<fmi2Status>(4, fmi2OK));
    EXPECT_EQ(states, std::vector<jint>(4, JNI_OK));
    // Only the host's own attachment: the library attached nothing.
    EXPECT_EQ(threadsEverStarted() - threadsBefore, 1);
    EXPECT_EQ(callsSince(before),
              (std::vector<std::string>{
                  "getProp(hosted, number_of_reals)", "setReal(hosted, 4, 2.0)",
                  "getProp(hosted, number_of_inputs)", "getProp(hosted, number_of_outputs)",
                  "doStepModel(hosted, 0.0, 0.25, [2.0])", "getData(hosted)",
                  "getProp(hosted, number_of_outputs)", "getProp(hosted, number_of_reals)",
                  "doTerminate(hosted)"}));
    fmu().FreeInstance(c);
    EXPECT_EQ(attachState(), JNI_OK);
    expectNothingOutstanding();
}

// An instance ready to step, made on the main thread, which the host keeps
// attached: only the calls under test run on the thread under test.
fmi2Component steppingInstance(const char* name) {
    fmi2Component c = instantiate(name);
    if (c == nullptr) return nullptr;
    if (fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0) != fmi2OK ||
        fmu().EnterInitializationMode(c) != fmi2OK || fmu().ExitInitializationMode(c) != fmi2OK) {
        fmu().FreeInstance(c);
        return nullptr;
    }
    return c;
}

TEST_F(Attachment, AnUnknownThreadIsAttachedOnceForAllItsCallsEvenAfterTheHostDetachedIt) {
    fmi2Component c = steppingInstance("many");
    ASSERT_NE(c, nullptr);
    Script::setRecording(false);
    const jlong threadsBefore = threadsEverStarted();
    const jint liveBefore = liveJavaThreads();
    constexpr int kSteps = 200;
    struct Seen {
        std::vector<fmi2Status> statuses;
        std::vector<jint> states;
        jlong startedWhileRunning = 0;
    } seen;
    const auto steps = [&](double from) {
        for (int i = 0; i < kSteps; ++i) {
            seen.statuses.push_back(setReal(c, 4, i));
            seen.statuses.push_back(fmu().DoStep(c, from + i * 0.5, 0.5, fmi2True));
            seen.statuses.push_back(readReals(c, 5).size() == 5 ? fmi2OK : fmi2Error);
            seen.states.push_back(attachState());
        }
    };
    onNewThread([&] {
        steps(0.0);
        seen.startedWhileRunning = threadsEverStarted() - threadsBefore;
        // A host may detach a thread the library attached: the next call
        // obtains its env afresh and attaches it again, never using the old one.
        testJvm()->DetachCurrentThread();
        seen.states.push_back(attachState());
        steps(kSteps * 0.5);
    });
    Script::setRecording(true);
    EXPECT_EQ(seen.statuses, std::vector<fmi2Status>(6 * kSteps, fmi2OK));
    std::vector<jint> expectedStates(2 * kSteps + 1, JNI_OK);
    expectedStates[kSteps] = JNI_EDETACHED;
    EXPECT_EQ(seen.states, expectedStates);
    EXPECT_EQ(seen.startedWhileRunning, 1) << "attached more than once by 600 calls";
    EXPECT_EQ(threadsEverStarted() - threadsBefore, 2) << "attached again after the host's detach only";
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// A host that runs many short-lived threads (a thread per task) ends with as
// many live Java threads as it started with.
TEST_F(Attachment, TenThousandShortLivedThreadsLeaveAsManyLiveJavaThreadsAsBefore) {
    fmi2Component c = steppingInstance("brief");
    ASSERT_NE(c, nullptr);
    Script::setRecording(false);
    const long long callsBefore = Script::callCount();
    const jint liveBefore = liveJavaThreads();
    const jlong threadsBefore = threadsEverStarted();
    constexpr int kThreads = 10000;
    int failed = 0;
    for (int i = 0; i < kThreads; ++i) {
        onNewThread([&] {
            if (fmu().DoStep(c, i * 0.5, 0.5, fmi2True) != fmi2OK) ++failed;
        });
    }
    Script::setRecording(true);
    EXPECT_EQ(failed, 0);
    // Four Java calls per step: the dimension queries, the step, the outputs.
    EXPECT_EQ(Script::callCount() - callsBefore, 4LL * kThreads);
    EXPECT_EQ(threadsEverStarted() - threadsBefore, kThreads);
    EXPECT_EQ(liveJavaThreads(), liveBefore);
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

}  // namespace
