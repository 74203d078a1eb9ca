// Every export that takes an instance, called in every model state through the
// loaded library: each admits exactly the states of its mask, refuses the
// others with the same three-way report, and answers a null instance without
// touching the host. Runs without a Java VM, so admitted calls that go on to
// the Java side must fail quietly instead of crashing.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "library_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::library;

using Call = std::function<fmi2Status(fmi2Component)>;

struct ExportCase {
    const char* name;
    std::uint32_t mask;  // admitted states
    Call call;           // valid arguments, so only the state can refuse it
};

// Argument buffers: non-null, counts that match, one value reference.
fmi2ValueReference vr[1] = {0};
fmi2Real reals[1] = {0.0};
fmi2Integer integers[1] = {0};
fmi2Boolean booleans[1] = {fmi2False};
fmi2String strings[1] = {"text"};
fmi2Integer orders[1] = {1};
fmi2Status statusOut = fmi2OK;
fmi2EventInfo eventInfo{};
fmi2Boolean flagA = fmi2False;
fmi2Boolean flagB = fmi2False;
fmi2FMUstate fmuState = nullptr;
size_t sizeOut = 0;
fmi2Byte bytes[4] = {};

const std::vector<ExportCase>& exportCases() {
    const HostLibrary& f = fmu();
    static const std::vector<ExportCase> cases = {
        {"fmi2SetDebugLogging", 0x7fe,
         [&f](fmi2Component c) { return f.SetDebugLogging(c, fmi2True, 0, nullptr); }},
        {"fmi2Reset", 0x7be, [&f](fmi2Component c) { return f.Reset(c); }},
        {"fmi2SetupExperiment", 0x002,
         [&f](fmi2Component c) {
             return f.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0);
         }},
        {"fmi2EnterInitializationMode", 0x002,
         [&f](fmi2Component c) { return f.EnterInitializationMode(c); }},
        {"fmi2ExitInitializationMode", 0x004,
         [&f](fmi2Component c) { return f.ExitInitializationMode(c); }},
        {"fmi2Terminate", 0x0b8, [&f](fmi2Component c) { return f.Terminate(c); }},
        {"fmi2GetReal", 0x7bc, [&f](fmi2Component c) { return f.GetReal(c, vr, 1, reals); }},
        {"fmi2GetInteger", 0x7bc,
         [&f](fmi2Component c) { return f.GetInteger(c, vr, 1, integers); }},
        {"fmi2GetBoolean", 0x7bc,
         [&f](fmi2Component c) { return f.GetBoolean(c, vr, 1, booleans); }},
        {"fmi2GetString", 0x7bc, [&f](fmi2Component c) { return f.GetString(c, vr, 1, strings); }},
        {"fmi2SetReal", 0x03e, [&f](fmi2Component c) { return f.SetReal(c, vr, 1, reals); }},
        {"fmi2SetInteger", 0x02e,
         [&f](fmi2Component c) { return f.SetInteger(c, vr, 1, integers); }},
        {"fmi2SetBoolean", 0x02e,
         [&f](fmi2Component c) { return f.SetBoolean(c, vr, 1, booleans); }},
        {"fmi2SetString", 0x02e, [&f](fmi2Component c) { return f.SetString(c, vr, 1, strings); }},
        {"fmi2SetRealInputDerivatives", 0x026,
         [&f](fmi2Component c) { return f.SetRealInputDerivatives(c, vr, 1, orders, reals); }},
        {"fmi2GetRealOutputDerivatives", 0x7a0,
         [&f](fmi2Component c) { return f.GetRealOutputDerivatives(c, vr, 1, orders, reals); }},
        {"fmi2DoStep", 0x020, [&f](fmi2Component c) { return f.DoStep(c, 0.0, 0.1, fmi2True); }},
        {"fmi2CancelStep", 0x040, [&f](fmi2Component c) { return f.CancelStep(c); }},
        {"fmi2GetStatus", 0x2e0,
         [&f](fmi2Component c) { return f.GetStatus(c, fmi2DoStepStatus, &statusOut); }},
        {"fmi2GetRealStatus", 0x2e0,
         [&f](fmi2Component c) { return f.GetRealStatus(c, fmi2LastSuccessfulTime, reals); }},
        {"fmi2GetIntegerStatus", 0x2e0,
         [&f](fmi2Component c) { return f.GetIntegerStatus(c, fmi2PendingStatus, integers); }},
        {"fmi2GetBooleanStatus", 0x2e0,
         [&f](fmi2Component c) { return f.GetBooleanStatus(c, fmi2Terminated, booleans); }},
        {"fmi2GetStringStatus", 0x2e0,
         [&f](fmi2Component c) { return f.GetStringStatus(c, fmi2PendingStatus, strings); }},
        {"fmi2EnterEventMode", 0x018, [&f](fmi2Component c) { return f.EnterEventMode(c); }},
        {"fmi2NewDiscreteStates", 0x008,
         [&f](fmi2Component c) { return f.NewDiscreteStates(c, &eventInfo); }},
        {"fmi2EnterContinuousTimeMode", 0x008,
         [&f](fmi2Component c) { return f.EnterContinuousTimeMode(c); }},
        {"fmi2CompletedIntegratorStep", 0x010,
         [&f](fmi2Component c) { return f.CompletedIntegratorStep(c, fmi2True, &flagA, &flagB); }},
        {"fmi2SetTime", 0x018, [&f](fmi2Component c) { return f.SetTime(c, 1.0); }},
        {"fmi2SetContinuousStates", 0x010,
         [&f](fmi2Component c) { return f.SetContinuousStates(c, reals, 0); }},
        {"fmi2GetDerivatives", 0x618,
         [&f](fmi2Component c) { return f.GetDerivatives(c, reals, 0); }},
        {"fmi2GetEventIndicators", 0x61c,
         [&f](fmi2Component c) { return f.GetEventIndicators(c, reals, 1); }},
        {"fmi2GetContinuousStates", 0x61c,
         [&f](fmi2Component c) { return f.GetContinuousStates(c, reals, 0); }},
        {"fmi2GetNominalsOfContinuousStates", 0x61a,
         [&f](fmi2Component c) { return f.GetNominalsOfContinuousStates(c, reals, 0); }},
        {"fmi2GetFMUstate", 0x7be, [&f](fmi2Component c) { return f.GetFMUstate(c, &fmuState); }},
        {"fmi2SetFMUstate", 0x7be, [&f](fmi2Component c) { return f.SetFMUstate(c, fmuState); }},
        {"fmi2FreeFMUstate", 0x7be, [&f](fmi2Component c) { return f.FreeFMUstate(c, &fmuState); }},
        {"fmi2SerializedFMUstateSize", 0x7be,
         [&f](fmi2Component c) { return f.SerializedFMUstateSize(c, fmuState, &sizeOut); }},
        {"fmi2SerializeFMUstate", 0x7be,
         [&f](fmi2Component c) { return f.SerializeFMUstate(c, fmuState, bytes, sizeof bytes); }},
        {"fmi2DeSerializeFMUstate", 0x7be,
         [&f](fmi2Component c) {
             return f.DeSerializeFMUstate(c, bytes, sizeof bytes, &fmuState);
         }},
        {"fmi2GetDirectionalDerivative", 0x7bc,
         [&f](fmi2Component c) {
             return f.GetDirectionalDerivative(c, vr, 0, vr, 0, reals, reals);
         }},
    };
    return cases;
}

constexpr const char* kIllegalCall = "%s: Illegal call sequence.";
constexpr const char* kRefusedTrace = "    invalidState: modelError";
constexpr const char* kRefusedTraceEnd = "    invalidState: return true";
constexpr const char* kNullTrace = "    invalidState !comp return true";

// The refusal report: one message, the two guard traces next to each other,
// the state moved to modelError.
void expectRefused(const char* name, fmi2Status result, std::uint32_t stateAfter) {
    EXPECT_EQ(result, fmi2Error);
    EXPECT_EQ(stateAfter, static_cast<std::uint32_t>(vt::fmi::modelError));
    const std::vector<LogEntry> entries = logRecorder().entries();
    ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
    EXPECT_TRUE(isMessage(entries[0], fmi2Error, "logError", kIllegalCall,
                          std::string(name) + ": Illegal call sequence."));
    const std::vector<TraceLine> lines = traceCapture().lines();
    const std::vector<std::string> texts = traceCapture().texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(texts.front(), name);
    EXPECT_TRUE(lines.front().wide);
    EXPECT_EQ(countLines(texts, kRefusedTrace), 1u) << testing::PrintToString(texts);
    const auto at = std::find(texts.begin(), texts.end(), kRefusedTrace);
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), kRefusedTraceEnd) << testing::PrintToString(texts);
}

void expectAdmitted(const char* name) {
    EXPECT_EQ(logRecorder().findText("Illegal call sequence"), std::nullopt)
        << testing::PrintToString(logRecorder().texts());
    const std::vector<std::string> texts = traceCapture().texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), name);
    EXPECT_EQ(countLines(texts, kRefusedTrace), 0u) << testing::PrintToString(texts);
}

// Call logs obey the categories: with every category off an admitted call
// sends no fmi2OK message at all; with them on, an export without arguments
// sends its name as the first message.
void expectCallLogFilter(const ExportCase& e, bool loggingOn) {
    const std::vector<LogEntry> entries = logRecorder().entries();
    if (!loggingOn) {
        for (const LogEntry& entry : entries) {
            EXPECT_NE(entry.status, fmi2OK) << entry.text;
        }
        return;
    }
    static const std::set<std::string> withoutArguments = {"fmi2Reset",
                                                           "fmi2EnterInitializationMode",
                                                           "fmi2ExitInitializationMode",
                                                           "fmi2Terminate",
                                                           "fmi2CancelStep",
                                                           "fmi2EnterEventMode",
                                                           "fmi2EnterContinuousTimeMode"};
    if (withoutArguments.count(e.name) == 0) return;
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(isMessage(entries[0], fmi2OK, "logFmiCall", e.name, e.name));
}

class ExportStates : public LibraryTest {};

TEST_F(ExportStates, TableCoversEveryExportThatTakesAnInstance) {
    std::set<std::string> expected;
    for (const std::string& name : fmi2ExportNames()) expected.insert(name);
    // Instance-free, or tested on a record of their own below.
    for (const char* name :
         {"fmi2GetTypesPlatform", "fmi2GetVersion", "fmi2Instantiate", "fmi2FreeInstance"}) {
        expected.erase(name);
    }
    std::set<std::string> covered;
    for (const ExportCase& e : exportCases()) EXPECT_TRUE(covered.insert(e.name).second) << e.name;
    EXPECT_EQ(covered, expected);
}

// Every export x every state, with every category on and with all of them
// off: the refusal is reported the same way whatever the categories.
TEST_F(ExportStates, EachMaskAdmitsExactlyItsStates) {
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"), nullptr)
        << "this program must run without a Java VM";
    for (const bool loggingOn : {true, false}) {
        for (const ExportCase& e : exportCases()) {
            for (const std::uint32_t state : allStateFlags()) {
                SCOPED_TRACE(std::string(e.name) + " in state " + hex(state) +
                             (loggingOn ? ", categories on" : ", categories off"));
                StandaloneOptions options = standalone(state, loggingOn);
                // As after fmi2Instantiate: the next read wants fresh values,
                // which takes admitted getters on towards the Java side.
                options.valuesDirty = true;
                StandaloneInstance instance(options);
                clearRecords();
                const fmi2Status result = e.call(instance.component());
                if ((state & e.mask) != 0) {
                    expectAdmitted(e.name);
                    expectCallLogFilter(e, loggingOn);
                } else {
                    expectRefused(e.name, result, stateOf(instance.component()));
                }
            }
        }
    }
}

TEST_F(ExportStates, RefusedCallInModelErrorKeepsModelError) {
    // fmi2DoStep does not admit modelError: the refusal is reported again and
    // the state stays.
    StandaloneInstance instance(standalone(vt::fmi::modelError, false));
    EXPECT_EQ(fmu().DoStep(instance.component(), 0.0, 0.1, fmi2True), fmi2Error);
    EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
    EXPECT_EQ(logRecorder().countText("fmi2DoStep: Illegal call sequence."), 1u);
}

// fmi2Reset is admitted after a refusal, but a reset makes the model again
// on the Java side: without one it answers fmi2Error, says why whatever the
// categories, and the instance stays in modelError rather than looking reset.
TEST_F(ExportStates, ResetWithoutJavaIsAdmittedButCannotStartOver) {
    for (const std::uint32_t state : {static_cast<std::uint32_t>(vt::fmi::modelError),
                                      static_cast<std::uint32_t>(vt::fmi::modelInitializationMode)}) {
        SCOPED_TRACE(hex(state));
        clearRecords();
        StandaloneInstance instance(standalone(state, false));
        if (state == vt::fmi::modelInitializationMode) {
            EXPECT_EQ(fmu().Terminate(instance.component()), fmi2Error);
            expectRefused("fmi2Terminate", fmi2Error, stateOf(instance.component()));
        }
        clearRecords();
        EXPECT_EQ(fmu().Reset(instance.component()), fmi2Error);
        EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
        EXPECT_EQ(logRecorder().texts(),
                  (std::vector<std::string>{"fmi2Reset: No Java session object is available."}));
    }
}

// A null instance: fmi2Error, the name trace, the null-guard trace, and no
// callback of any kind.
TEST_F(ExportStates, NullInstanceIsRefusedWithoutCallingTheHost) {
    for (const ExportCase& e : exportCases()) {
        SCOPED_TRACE(e.name);
        clearRecords();
        countingAllocator().reset();
        EXPECT_EQ(e.call(nullptr), fmi2Error);
        EXPECT_EQ(logRecorder().size(), 0u) << testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(countingAllocator().requestCount(), 0u);
        const std::vector<TraceLine> lines = traceCapture().lines();
        const std::vector<std::string> texts = traceCapture().texts();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(texts.front(), e.name);
        EXPECT_TRUE(lines.front().wide);
        EXPECT_EQ(countLines(texts, kNullTrace), 1u) << testing::PrintToString(texts);
        EXPECT_EQ(countLines(texts, kRefusedTrace), 0u);
    }
}

TEST_F(ExportStates, FreeInstanceOfNullTracesOnlyItsName) {
    fmu().FreeInstance(nullptr);
    EXPECT_EQ(traceCapture().texts(), std::vector<std::string>{"fmi2FreeInstance"});
    EXPECT_EQ(logRecorder().size(), 0u);
    EXPECT_EQ(countingAllocator().freeCount() + countingAllocator().nullFreeCount(), 0u);
}

// fmi2FreeInstance gives everything back to the host, so its record must be
// made from the host's allocator the way fmi2Instantiate makes one
// (hostAllocatedInstance).
TEST_F(ExportStates, FreeInstanceAdmitsExactlyMask7beAndFreesEverything) {
    constexpr std::uint32_t kMask = 0x7be;
    for (const std::uint32_t state : allStateFlags()) {
        SCOPED_TRACE("fmi2FreeInstance in state " + hex(state));
        const fmi2Component c = hostAllocatedInstance(kStandaloneName, state, true);
        ASSERT_EQ(countingAllocator().outstanding(), 9u);
        clearRecords();
        fmu().FreeInstance(c);
        if ((state & kMask) != 0) {
            EXPECT_EQ(countingAllocator().outstanding(), 0u);
            const std::vector<LogEntry> entries = logRecorder().entries();
            ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
            EXPECT_TRUE(isMessage(entries[0], fmi2OK, "logFmiCall", "fmi2FreeInstance",
                                  "fmi2FreeInstance"));
            EXPECT_EQ(traceCapture().texts().front(), "fmi2FreeInstance");
            EXPECT_EQ(countLines(traceCapture().texts(), kRefusedTrace), 0u);
        } else {
            // Refused: nothing is freed, the record is in modelError.
            EXPECT_EQ(countingAllocator().outstanding(), 9u);
            expectRefused("fmi2FreeInstance", fmi2Error, stateOf(c));
            // modelError is admitted: the same record can be freed now.
            fmu().FreeInstance(c);
            EXPECT_EQ(countingAllocator().outstanding(), 0u);
        }
        EXPECT_TRUE(countingAllocator().errors().empty())
            << testing::PrintToString(countingAllocator().errors());
    }
}

}  // namespace
