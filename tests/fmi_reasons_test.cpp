// What a host reads when the Java side fails or stays silent: every failure
// message carries a reason that names its cause, also where Java gave no
// text, and outputs that never arrive are reported once per instance. One
// table over the class-path variants: the scripted class told to fail, the
// class lacking the optional methods, a class path without the class. (The
// process without a Java VM has its own program.)
#include <gtest/gtest.h>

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
// The descriptive phrase that expected messages embed where the library names the session class
// itself rather than its short name.
constexpr const char* kClass = "the session class com.veltra.vovazadivu.VeltraSim";
// Suffix of every outputs warning. It begins with "; " so outputsWarning can append it straight
// after the cause, giving e.g. "fmi2DoStep: no data; outputs that did not arrive keep their last
// values."
constexpr const char* kKeep = "; outputs that did not arrive keep their last values.";

struct Message {
    fmi2Status status;
    std::string category;
    std::string format;
    std::string text;
};

// Snapshots the recorded log in arrival order. A category or format the host received as absent
// becomes "(null)", so a null can be told apart from an empty string in comparisons.
std::vector<Message> messages() {
    std::vector<Message> result;
    for (const LogEntry& entry : logRecorder().entries()) {
        result.push_back({entry.status, entry.category.value_or("(null)"),
                          entry.format.value_or("(null)"), entry.text});
    }
    return result;
}

// Renders one line per message (status as its number, then category, format and text, separated by
// " | ") for the failure output of the comparison in the table test.
std::string show(const std::vector<Message>& list) {
    std::string out;
    for (const Message& m : list) {
        out += "\n  " + std::to_string(m.status) + " | " + m.category + " | " + m.format + " | " +
               m.text;
    }
    return out;
}

// Lets EXPECT_EQ compare whole vectors of messages. Two messages match only if status, category,
// format and text all agree.
bool operator==(const Message& a, const Message& b) {
    return a.status == b.status && a.category == b.category && a.format == b.format &&
           a.text == b.text;
}

// Built once and kept for the program's life, so the pointer handed to every fmi2Instantiate stays
// valid as long as any instance uses it.
fmi2CallbackFunctions& callbacks() {
    static fmi2CallbackFunctions record = hostCallbacks();
    return record;
}

// A co-simulation instance with the test GUID, not visible and with logging off, so only messages
// the library sends regardless of the categories reach the recorder.
fmi2Component instantiate(const char* name = "inst") {
    return fmu().Instantiate(name, fmi2CoSimulation, kGuid, "file:///r", &callbacks(), fmi2False,
                             fmi2False);
}

// An instance ready to step: where the class cannot initialise, the test
// puts it where an initialisation would have left it.
fmi2Component stepping(const char* name = "inst") {
    fmi2Component c = instantiate(name);
    if (c == nullptr) return nullptr;
    EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    // Where exit fails (the minimal class has no doInitializeModel), the state is forced to
    // modelStepComplete so fmi2DoStep gets past the state guard and reaches the step path under
    // test.
    if (fmu().ExitInitializationMode(c) != fmi2OK) setState(c, vt::fmi::modelStepComplete);
    // Drops everything the set-up calls logged, so a case sees only the messages of its driven
    // call.
    logRecorder().clear();
    return c;
}

// Frees what a case made when the case ends.
std::vector<fmi2Component>& made() {
    // Shared by TearDown and the table loop. Whichever runs first frees the listed instances and
    // empties the list, so none is freed twice.
    static std::vector<fmi2Component> list;
    return list;
}

// Null results are not recorded, because nothing was made to free. The argument is returned so
// calls can be wrapped in place.
fmi2Component keep(fmi2Component c) {
    if (c != nullptr) made().push_back(c);
    return c;
}

struct Case {
    // Compared with testVariant(), so each class-path build runs only its own rows.
    const char* variant;
    const char* label;
    // Scripts the session class (not on the noclass class path).
    std::function<void()> script;
    // The host's calls, with the script applied just before the last one;
    // returns that call's status.
    std::function<fmi2Status(const std::function<void()>&)> drive;
    // The status the driven call must return. fmi2Fatal is never expected: the drivers return it
    // only when instantiation already failed.
    fmi2Status result;
    // The exact message sequence, in order. Empty means the call must log nothing at all.
    std::vector<Message> expected;
};

Message processError() {
    // Format and text coincide because this message takes no arguments.
    return {fmi2Error, "error", "fmi2Instantiate: Process error", "fmi2Instantiate: Process error"};
}
Message instantiateReason(const std::string& text) { return {fmi2Error, "error", "%s", text}; }
Message stepError(const std::string& text) {
    // The step path prefixes its reason through the format, so the text carries the same "Error: "
    // prefix.
    return {fmi2Error, "logError", "Error: %s", "Error: " + text};
}
Message outputsWarning(const std::string& where, const std::string& cause) {
    return {fmi2Warning, "logError", "%s: %s; outputs that did not arrive keep their last values.",
            where + ": " + cause + kKeep};
}

using Script_ = const std::function<void()>&;

// Instantiation is the only call here, so the script goes first. A null instance maps to fmi2Error
// and a live one to fmi2OK.
fmi2Status instantiation(Script_ script) {
    script();
    return keep(instantiate()) != nullptr ? fmi2OK : fmi2Error;
}

fmi2Status setup(Script_ script) {
    fmi2Component c = keep(instantiate());
    if (c == nullptr) return fmi2Fatal;
    script();
    // No tolerance and no stop time are defined, so only the session class's answer can make this
    // fail.
    return fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
}

fmi2Status step(Script_ script) {
    fmi2Component c = keep(stepping());
    if (c == nullptr) return fmi2Fatal;
    script();
    return fmu().DoStep(c, 0.0, 0.5, fmi2True);
}

fmi2Status getRealInInitialisation(Script_ script) {
    fmi2Component c = keep(instantiate());
    if (c == nullptr) return fmi2Fatal;
    EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    script();
    const fmi2ValueReference vr[2] = {0, 1};
    // -1 sentinels: the check below fails if GetReal leaves the buffer untouched, and passes only
    // if the missing outputs read as 0.0.
    double values[2] = {-1.0, -1.0};
    const fmi2Status status = fmu().GetReal(c, vr, 2, values);
    EXPECT_EQ(values[0], 0.0);
    return status;
}

fmi2Status exitInitialisation(Script_ script) {
    fmi2Component c = keep(instantiate());
    if (c == nullptr) return fmi2Fatal;
    EXPECT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    script();
    // The script applies after entering initialisation, so only the model initialisation and the
    // first output fetch are affected.
    return fmu().ExitInitializationMode(c);
}

std::vector<Case> cases() {
    const auto nothing = [] {};
    return {
        // No class on the class path.
        {"noclass", "session class not on the class path", nothing, instantiation, fmi2Error,
         {processError(), instantiateReason(std::string("Cannot find Java classes: ") + kClass +
                                            " is not on the class path of the Java VM")}},
        // The scripted class answers false or null without a reason.
        {"scripted", "create answers null", [] { Script::answer("create", Script::kNull); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create answered null")}},
        {"scripted", "create throws", [] { Script::throwFrom("create", "no factory"); },
         instantiation, fmi2Error,
         {processError(), instantiateReason("Cannot find Java classes: VeltraSim.create threw "
                                            "java.lang.RuntimeException: no factory")}},
        {"scripted", "doInitConnection answers false",
         [] { Script::answer("doInitConnection", "false"); }, instantiation, fmi2Error,
         {processError(), instantiateReason("Not connected: VeltraSim.doInitConnection answered "
                                            "false without giving a reason")}},
        {"scripted", "doInitConnection answers false with a reason",
         [] {
             Script::answer("doInitConnection", "false");
             // A text from getLasterror replaces the generic "without giving a reason" wording in
             // the expected message.
             Script::answer("getLasterror", "server down");
         },
         instantiation, fmi2Error, {processError(), instantiateReason("Not connected: server down")}},
        {"scripted", "doInstantiate answers false", [] { Script::answer("doInstantiate", "false"); },
         instantiation, fmi2Error,
         {processError(),
          instantiateReason("VeltraSim.doInstantiate answered false without giving a reason")}},
        {"scripted", "doSetupExperiment answers false",
         [] { Script::answer("doSetupExperiment", "false"); }, setup, fmi2Error,
         {{fmi2Error, "logFmiCall", "%s",
           "VeltraSim.doSetupExperiment answered false without giving a reason"}}},
        {"scripted", "doInitializeModel answers false",
         [] { Script::answer("doInitializeModel", "false"); }, exitInitialisation, fmi2Error,
         {{fmi2Error, "logError", "%s",
           "VeltraSim.doInitializeModel answered false without giving a reason"}}},
        {"scripted", "doStepModel answers false", [] { Script::answer("doStepModel", "false"); },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        {"scripted", "doStepModel answers false, getLasterror null",
         [] {
             Script::answer("doStepModel", "false");
             // A null last error falls back to the same generic reason as no answer at all, never
             // to an empty one.
             Script::answer("getLasterror", Script::kNull);
         },
         step, fmi2Error,
         {stepError("VeltraSim.doStepModel answered false without giving a reason")}},
        // The class lacks the optional methods.
        {"minimal", "doInitializeModel missing", nothing, exitInitialisation, fmi2Error,
         {{fmi2Error, "logError", "%s",
           std::string("Fatal error initializing model: ") + kClass +
               " has no method doInitializeModel (Ljava/lang/String;)Z"}}},
        {"minimal", "doStepModel missing", nothing, step, fmi2Error,
         {stepError(std::string(kClass) + " has no method doStepModel (Ljava/lang/String;DD[D)Z")}},
        // Outputs that do not arrive: a warning, the status unchanged.
        {"minimal", "getData missing", nothing, getRealInInitialisation, fmi2OK,
         {outputsWarning("fmi2GetReal", std::string("no outputs arrived: ") + kClass +
                                            " has no method getData (Ljava/lang/String;)[D")}},
        {"scripted", "getData answers one value of two", [] { Script::answer("getData", "1.5"); },
         step, fmi2OK,
         {outputsWarning("fmi2DoStep",
                         "VeltraSim.getData answered 1 value for 2 outputs (number_of_outputs)")}},
        {"scripted", "getData answers no values", [] { Script::answer("getData", ""); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "VeltraSim.getData answered 0 values for 2 outputs (number_of_outputs)")}},
        {"scripted", "getData answers null", [] { Script::answer("getData", Script::kNull); },
         exitInitialisation, fmi2OK,
         {outputsWarning("fmi2ExitInitializationMode",
                         "no outputs arrived: VeltraSim.getData answered null")}},
        {"scripted", "getData throws", [] { Script::throwFrom("getData", "no data"); }, step,
         fmi2OK,
         {outputsWarning("fmi2DoStep", "no outputs arrived: VeltraSim.getData threw "
                                       "java.lang.RuntimeException: no data")}},
        {"scripted", "getData answers more values than outputs",
         [] { Script::answer("getData", "1,2,3"); }, step, fmi2OK, {}},
        {"scripted", "no outputs to deliver", [] {
             // With zero outputs configured nothing is owed, so even a null getData must stay
             // silent. Likewise, surplus values in the row above produce no message.
             Script::putProp("number_of_outputs", "0");
             Script::answer("getData", Script::kNull);
         },
         step, fmi2OK, {}},
    };
}

class Reasons : public ::testing::Test {
protected:
    // Frees instances a failed assertion left behind, then requires every host allocation to have
    // been returned.
    void TearDown() override {
        for (fmi2Component c : made()) fmu().FreeInstance(c);
        made().clear();
        EXPECT_EQ(countingAllocator().outstanding(), 0u);
    }

    static void prepare() {
        // The noclass build has no scripted class to reset.
        if (testVariant() != "noclass") Script::reset();
        logRecorder().clear();
        traceCapture().clear();
    }
};

TEST_F(Reasons, EveryFailureNamesItsCauseAndMissingOutputsAreReported) {
    std::size_t ran = 0;
    for (const Case& c : cases()) {
        // Rows for other class-path builds are skipped without counting.
        if (testVariant() != c.variant) continue;
        SCOPED_TRACE(c.label);
        ++ran;
        prepare();
        // The script is passed to the driver, which applies it just before its last call, after
        // all set-up.
        EXPECT_EQ(c.drive(c.script), c.result);
        const std::vector<Message> got = messages();
        EXPECT_EQ(got, c.expected) << "got:" << show(got) << "\nwanted:" << show(c.expected);
        for (const Message& m : got) {
            // A reason is never empty: no message ends where its argument begins.
            EXPECT_NE(m.text, "");
            // Catches a step error whose reason came through empty, leaving only the prefix.
            EXPECT_NE(m.text, "Error: ");
        }
        // Each row frees its instances before the next row runs, so rows cannot see each other's
        // instances or messages.
        for (fmi2Component made_ : made()) fmu().FreeInstance(made_);
        made().clear();
    }
    // Guards against a build whose variant name matches no row, which would otherwise pass
    // vacuously.
    EXPECT_GT(ran, 0u) << "no case for variant " << testVariant();
}

// One warning per instance, however often the outputs fall short; each
// instance warns for itself.
TEST_F(Reasons, MissingOutputsAreReportedOncePerInstance) {
    if (testVariant() != "scripted") GTEST_SKIP() << "needs the scripted session class";
    prepare();
    // Scripted before either instance exists, so every output fetch of both instances returns one
    // value for two outputs.
    Script::answer("getData", "1.5");
    fmi2Component a = keep(instantiate("a"));
    fmi2Component b = keep(instantiate("b"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (fmi2Component c : {a, b}) {
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        // Three steps of 0.5 starting at 0, 0.5 and 1.0. Each one falls short again but must add
        // no warning.
        for (int k = 0; k < 3; ++k) ASSERT_EQ(fmu().DoStep(c, 0.5 * k, 0.5, fmi2True), fmi2OK);
    }
    // A reset does not make the host hear it again.
    ASSERT_EQ(fmu().Reset(a), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(a), fmi2OK);
    // Re-initialising after the reset fetches outputs again and still falls short.
    ASSERT_EQ(fmu().ExitInitializationMode(a), fmi2OK);
    // Two entries in total: the first fmi2ExitInitializationMode of each instance. Nothing comes
    // from the steps or from the re-initialisation after the reset.
    const std::vector<LogEntry> entries = logRecorder().entries();
    ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(logRecorder().texts());
    // Order follows the loop, which runs instance a completely before b.
    EXPECT_EQ(entries[0].instanceName, "a");
    EXPECT_EQ(entries[1].instanceName, "b");
    for (const LogEntry& entry : entries) {
        EXPECT_EQ(entry.status, fmi2Warning);
        EXPECT_EQ(entry.text, "fmi2ExitInitializationMode: VeltraSim.getData answered 1 value for 2 "
                              "outputs (number_of_outputs)" +
                                  std::string(kKeep));
    }
}

}  // namespace
