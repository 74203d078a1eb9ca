// The argument guards as the exports use them (value references, counts, null
// pointers), the exports that are not implemented, and the exports that need
// no instance. Runs without a Java VM, on records made by the test.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

#include "library_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::library;

using Call = std::function<fmi2Status(fmi2Component)>;

// Prefix of the trace line for a refused value reference; the test appends the reference and ".
// end: 0", so reference 5 gives "    vrOutOfRange: return fmi2True. vr: 5. end: 0".
constexpr const char* kVrTrace = "    vrOutOfRange: return fmi2True. vr: ";
// Expected once for each refused null argument, and not at all when a zero count lets the arrays
// go unread.
constexpr const char* kNullPointerTrace = "    nullPointer: return fmi2True";
// Written on every count check, whether the counts agree or not, so each count case expects it
// exactly once.
constexpr const char* kInvalidNumberTrace = "    invalidNumber";

// Shared value buffers with two entries each, so the calls below never read or write past them on
// the test side, even with a count of 2.
fmi2Real reals[2] = {};
fmi2Integer integers[2] = {};
fmi2Boolean booleans[2] = {};
// Non-null texts, so the string setters have real pointers to read.
fmi2String strings[2] = {"a", "b"};
// Output flags for fmi2CompletedIntegratorStep; each row passes one of them with the other pointer
// null, so that only the null one is named in the message.
fmi2Boolean flagA = fmi2False;
fmi2Boolean flagB = fmi2False;

// Adds nothing to LibraryTest; it only groups these tests under one name.
class Guards : public LibraryTest {};

// The integer, boolean and string arrays have no entries: end is 0 for them,
// so every value reference is refused, the top-bit ones as unsigned numbers.
TEST_F(Guards, ValueReferencesOfEmptyArraysAreAllRefused) {
    using Access = std::function<fmi2Status(fmi2Component, const fmi2ValueReference*)>;
    // Captured by reference in the lambdas below, which are used only inside this test.
    const HostLibrary& f = fmu();
    // Each export is paired with the name its message prints, so one loop can check all six
    // against the same expectations.
    const std::vector<std::pair<const char*, Access>> exports = {
        {"fmi2GetInteger",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             // Count 1 with one reference, so exactly one reference is checked per call.
             return f.GetInteger(c, vr, 1, integers);
         }},
        {"fmi2GetBoolean",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             return f.GetBoolean(c, vr, 1, booleans);
         }},
        {"fmi2GetString",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             return f.GetString(c, vr, 1, strings);
         }},
        {"fmi2SetInteger",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             return f.SetInteger(c, vr, 1, integers);
         }},
        {"fmi2SetBoolean",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             return f.SetBoolean(c, vr, 1, booleans);
         }},
        {"fmi2SetString",
         [&f](fmi2Component c, const fmi2ValueReference* vr) {
             return f.SetString(c, vr, 1, strings);
         }},
    };
    // Zero, small numbers, and two references with the top bit set; std::to_string prints them
    // unsigned, for example 4294967295, so the message must not show them as negative.
    const fmi2ValueReference refs[] = {0u, 1u, 5u, 0x80000000u, 0xFFFFFFFFu};
    for (const auto& [name, access] : exports) {
        for (const fmi2ValueReference vr : refs) {
            // Names the export and reference, so a failed expectation shows which pair of the 6 ×
            // 5 combinations failed.
            SCOPED_TRACE(std::string(name) + " vr " + std::to_string(vr));
            // Initialisation mode is admitted by the getters and the setters.
            StandaloneInstance instance(standalone(vt::fmi::modelInitializationMode, false));
            // Drops whatever creating the instance recorded, so only the call under test is
            // counted in the log and the trace.
            clearRecords();
            // A refused reference answers fmi2Error and moves the instance to modelError.
            EXPECT_EQ(access(instance.component(), &vr), fmi2Error);
            EXPECT_EQ(stateOf(instance.component()),
                      static_cast<std::uint32_t>(vt::fmi::modelError));
            const std::vector<LogEntry> entries = logRecorder().entries();
            // ASSERT ends this iteration before entries[0] is read when nothing was logged; the
            // recorded texts are printed to explain the failure.
            ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
            // isMessage is given the status, the category, the unformatted format and the expected
            // formatted text, so both the format and its filled-in form are checked.
            EXPECT_TRUE(isMessage(
                entries[0], fmi2Error, "logError", "%s: Illegal value reference %u.",
                std::string(name) + ": Illegal value reference " + std::to_string(vr) + "."));
            // For reference 0x80000000 this gives "    vrOutOfRange: return fmi2True. vr:
            // 2147483648. end: 0".
            const std::string line = kVrTrace + std::to_string(vr) + ". end: 0";
            EXPECT_EQ(countLines(traceCapture().texts(), line), 1u)
                << line << "\n"
                << testing::PrintToString(traceCapture().texts());
        }
    }
}

// One table row: a label, the raw state the instance starts in, the call, and the expected
// message.
struct CountCase {
    const char* what;
    // Raw state value, handed to standalone() and compared unchanged with stateOf() when the call
    // is answered.
    std::uint32_t state;
    Call call;
    // Also used by the null-argument table, where every row has a message.
    const char* message;  // nullptr: the counts agree and the call is answered
};

TEST_F(Guards, CountChecksTraceEveryTimeAndReportMismatches) {
    const HostLibrary& f = fmu();
    // 4294967296; with a 64-bit size_t its low 32 bits are all zero.
    constexpr std::size_t k2to32 = std::size_t{1} << 32;
    // Its low 32 bits read as a signed int give -1, which is the value the expected message shows.
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    // The first five rows pass the expected count (nx 0, ni 1) and are answered; the others are
    // refused. The last three are wide counts: the message prints the truncated value (nx = 0, nx
    // = -1, ni = 1), yet the call is refused, so the comparison uses the full size_t. For 2^32+1
    // the text even reads "ni = 1. Expected 1.".
    const std::vector<CountCase> cases = {
        {"GetContinuousStates nx 0", 0x008,
         [&f](fmi2Component c) { return f.GetContinuousStates(c, reals, 0); }, nullptr},
        {"GetDerivatives nx 0", 0x010,
         [&f](fmi2Component c) { return f.GetDerivatives(c, reals, 0); }, nullptr},
        {"SetContinuousStates nx 0", 0x010,
         [&f](fmi2Component c) { return f.SetContinuousStates(c, reals, 0); }, nullptr},
        {"GetNominals nx 0", 0x002,
         [&f](fmi2Component c) { return f.GetNominalsOfContinuousStates(c, reals, 0); }, nullptr},
        {"GetEventIndicators ni 1", 0x004,
         [&f](fmi2Component c) { return f.GetEventIndicators(c, reals, 1); }, nullptr},
        {"GetContinuousStates nx 1", 0x008,
         [&f](fmi2Component c) { return f.GetContinuousStates(c, reals, 1); },
         "fmi2GetContinuousStates: Invalid argument nx = 1. Expected 0."},
        {"GetNominals nx 2", 0x200,
         [&f](fmi2Component c) { return f.GetNominalsOfContinuousStates(c, reals, 2); },
         "fmi2GetNominalContinuousStates: Invalid argument nx = 2. Expected 0."},
        {"GetEventIndicators ni 0", 0x008,
         [&f](fmi2Component c) { return f.GetEventIndicators(c, reals, 0); },
         "fmi2GetEventIndicators: Invalid argument ni = 0. Expected 1."},
        {"GetEventIndicators ni 2", 0x400,
         [&f](fmi2Component c) { return f.GetEventIndicators(c, reals, 2); },
         "fmi2GetEventIndicators: Invalid argument ni = 2. Expected 1."},
        // A count whose low 32 bits match is still a different count.
        {"SetContinuousStates nx 2^32", 0x010,
         [&f](fmi2Component c) { return f.SetContinuousStates(c, reals, k2to32); },
         "fmi2SetContinuousStates: Invalid argument nx = 0. Expected 0."},
        {"GetDerivatives nx SIZE_MAX", 0x008,
         [&f](fmi2Component c) { return f.GetDerivatives(c, reals, kMax); },
         "fmi2GetDerivatives: Invalid argument nx = -1. Expected 0."},
        {"GetEventIndicators ni 2^32+1", 0x010,
         [&f](fmi2Component c) { return f.GetEventIndicators(c, reals, k2to32 + 1); },
         "fmi2GetEventIndicators: Invalid argument ni = 1. Expected 1."},
    };
    for (const CountCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Logging off, so an answered call is expected to leave no log entry at all.
        StandaloneInstance instance(standalone(k.state, false));
        clearRecords();
        const fmi2Status result = k.call(instance.component());
        // Checked before the branch, because the check is traced in the answered and the refused
        // case alike.
        EXPECT_EQ(countLines(traceCapture().texts(), kInvalidNumberTrace), 1u)
            << testing::PrintToString(traceCapture().texts());
        if (k.message == nullptr) {
            EXPECT_EQ(result, fmi2OK);
            // An answered call leaves the state as it was.
            EXPECT_EQ(stateOf(instance.component()), k.state);
            EXPECT_EQ(logRecorder().size(), 0u) << testing::PrintToString(logRecorder().texts());
            // The answered case has no message to check.
            continue;
        }
        EXPECT_EQ(result, fmi2Error);
        // A count mismatch is an error and moves the instance to modelError.
        EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
        const std::vector<LogEntry> entries = logRecorder().entries();
        ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
        // The format has a %d for the count, which is why a count of 2^32 prints as 0 in the text.
        EXPECT_TRUE(isMessage(entries[0], fmi2Error, "logError",
                              "%s: Invalid argument %s = %d. Expected %d.", k.message));
    }
}

TEST_F(Guards, NullArgumentsAreNamedInTheMessage) {
    const HostLibrary& f = fmu();
    // One valid reference, for the rows where only the value array is null.
    const fmi2ValueReference vr[1] = {0};
    // The GetString row passes two null pointers and expects vr[] to be named, so vr[] is checked
    // before value[]. The continuous-state rows pass a count of 0 and are still refused, unlike
    // the value getters and setters, which accept null arrays when the count is 0.
    const std::vector<CountCase> cases = {
        {"GetReal vr", 0x004, [&](fmi2Component c) { return f.GetReal(c, nullptr, 1, reals); },
         "fmi2GetReal: Invalid argument vr[] = NULL."},
        {"GetReal value", 0x020, [&](fmi2Component c) { return f.GetReal(c, vr, 1, nullptr); },
         "fmi2GetReal: Invalid argument value[] = NULL."},
        {"GetInteger vr", 0x004,
         [&](fmi2Component c) { return f.GetInteger(c, nullptr, 2, integers); },
         "fmi2GetInteger: Invalid argument vr[] = NULL."},
        {"GetBoolean value", 0x400,
         [&](fmi2Component c) { return f.GetBoolean(c, vr, 1, nullptr); },
         "fmi2GetBoolean: Invalid argument value[] = NULL."},
        {"GetString both", 0x200,
         [&](fmi2Component c) { return f.GetString(c, nullptr, 1, nullptr); },
         "fmi2GetString: Invalid argument vr[] = NULL."},
        {"SetReal vr", 0x002, [&](fmi2Component c) { return f.SetReal(c, nullptr, 1, reals); },
         "fmi2SetReal: Invalid argument vr[] = NULL."},
        {"SetInteger value", 0x008,
         [&](fmi2Component c) { return f.SetInteger(c, vr, 1, nullptr); },
         "fmi2SetInteger: Invalid argument value[] = NULL."},
        {"SetBoolean vr", 0x020,
         [&](fmi2Component c) { return f.SetBoolean(c, nullptr, 1, booleans); },
         "fmi2SetBoolean: Invalid argument vr[] = NULL."},
        {"SetString value", 0x004, [&](fmi2Component c) { return f.SetString(c, vr, 1, nullptr); },
         "fmi2SetString: Invalid argument value[] = NULL."},
        {"GetContinuousStates", 0x008,
         [&](fmi2Component c) { return f.GetContinuousStates(c, nullptr, 0); },
         "fmi2GetContinuousStates: Invalid argument states[] = NULL."},
        {"GetDerivatives", 0x010, [&](fmi2Component c) { return f.GetDerivatives(c, nullptr, 0); },
         "fmi2GetDerivatives: Invalid argument derivatives[] = NULL."},
        {"SetContinuousStates", 0x010,
         [&](fmi2Component c) { return f.SetContinuousStates(c, nullptr, 0); },
         "fmi2SetContinuousStates: Invalid argument x[] = NULL."},
        {"GetNominals", 0x002,
         [&](fmi2Component c) { return f.GetNominalsOfContinuousStates(c, nullptr, 0); },
         "fmi2GetNominalContinuousStates: Invalid argument x_nominal[] = NULL."},
        {"CompletedIntegratorStep enterEventMode", 0x010,
         [&](fmi2Component c) { return f.CompletedIntegratorStep(c, fmi2True, nullptr, &flagB); },
         "fmi2CompletedIntegratorStep: Invalid argument enterEventMode = NULL."},
        {"CompletedIntegratorStep terminateSimulation", 0x010,
         [&](fmi2Component c) { return f.CompletedIntegratorStep(c, fmi2True, &flagA, nullptr); },
         "fmi2CompletedIntegratorStep: Invalid argument terminateSimulation = NULL."},
    };
    for (const CountCase& k : cases) {
        SCOPED_TRACE(k.what);
        // Categories on: no call log goes out ahead of a refused argument.
        StandaloneInstance instance(standalone(k.state, true));
        clearRecords();
        EXPECT_EQ(k.call(instance.component()), fmi2Error);
        EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
        const std::vector<LogEntry> entries = logRecorder().entries();
        // The single entry is the error itself, with no call log ahead of it.
        ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
        EXPECT_TRUE(isMessage(entries[0], fmi2Error, "logError", "%s: Invalid argument %s = NULL.",
                              k.message));
        // Each refused null argument is traced exactly once.
        EXPECT_EQ(countLines(traceCapture().texts(), kNullPointerTrace), 1u)
            << testing::PrintToString(traceCapture().texts());
    }
}

// With a count of 0, null reference and value arrays are accepted: each call answers fmi2OK,
// nothing is logged, the null-pointer trace is absent and the state stays in initialisation mode.
TEST_F(Guards, NoValueReferencesMeansNoArrayIsLookedAt) {
    const HostLibrary& f = fmu();
    StandaloneInstance instance(standalone(vt::fmi::modelInitializationMode, false));
    fmi2Component c = instance.component();
    // Both array pointers are null; only the zero count makes this an accepted call.
    EXPECT_EQ(f.GetInteger(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(f.GetBoolean(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(f.GetString(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(f.SetInteger(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(f.SetBoolean(c, nullptr, 0, nullptr), fmi2OK);
    EXPECT_EQ(f.SetString(c, nullptr, 0, nullptr), fmi2OK);
    // None of the six calls moved the instance out of initialisation mode.
    EXPECT_EQ(stateOf(c), static_cast<std::uint32_t>(vt::fmi::modelInitializationMode));
    EXPECT_EQ(logRecorder().size(), 0u) << testing::PrintToString(logRecorder().texts());
    EXPECT_EQ(countLines(traceCapture().texts(), kNullPointerTrace), 0u);
}

// The six FMU-state exports and fmi2GetDirectionalDerivative.
struct Unsupported {
    // The export's name as it appears in the trace and in the messages.
    const char* name;
    bool admittedWhenInstantiated;  // the one difference between their masks
    Call call;
};

// Builds the seven rows afresh for each test that loops over them.
std::vector<Unsupported> unsupportedExports() {
    const HostLibrary& f = fmu();
    // Static, so the pointers the lambdas take stay valid after this function returns. The state
    // pointer stays null, and every call is expected to end in fmi2Error.
    static fmi2FMUstate state = nullptr;
    static size_t size = 0;
    static fmi2Byte bytes[8] = {};
    static const fmi2ValueReference vr[1] = {0};
    return {
        {"fmi2GetFMUstate", true, [&f](fmi2Component c) { return f.GetFMUstate(c, &state); }},
        {"fmi2SetFMUstate", true, [&f](fmi2Component c) { return f.SetFMUstate(c, state); }},
        {"fmi2FreeFMUstate", true, [&f](fmi2Component c) { return f.FreeFMUstate(c, &state); }},
        {"fmi2SerializedFMUstateSize", true,
         [&f](fmi2Component c) { return f.SerializedFMUstateSize(c, state, &size); }},
        {"fmi2SerializeFMUstate", true,
         [&f](fmi2Component c) { return f.SerializeFMUstate(c, state, bytes, 8); }},
        {"fmi2DeSerializeFMUstate", true,
         [&f](fmi2Component c) { return f.DeSerializeFMUstate(c, bytes, 8, &state); }},
        {"fmi2GetDirectionalDerivative", false,
         [&f](fmi2Component c) {
             // The same single reference serves as the unknown and the known, and reals serves as
             // both the seed and the result.
             return f.GetDirectionalDerivative(c, vr, 1, vr, 1, reals, reals);
         }},
    };
}

TEST_F(Guards, UnsupportedFunctionLogsTheCallThenNotImplemented) {
    // modelStepComplete and modelError are admitted by all seven; with
    // modelInstantiated only the FMU-state exports are.
    for (const Unsupported& u : unsupportedExports()) {
        // Three raw states; only for 0x002 does admission depend on the row's flag, as computed
        // below.
        for (const std::uint32_t state : {0x020u, 0x400u, 0x002u}) {
            for (const bool loggingOn : {true, false}) {
                // For example, fmi2GetDirectionalDerivative in 0x002 gives state != 0x002 false
                // and the flag false, so it is not admitted.
                const bool admitted = state != 0x002u || u.admittedWhenInstantiated;
                SCOPED_TRACE(std::string(u.name) + " in " + hex(state) +
                             (loggingOn ? " logging" : " silent"));
                StandaloneInstance instance(standalone(state, loggingOn));
                clearRecords();
                // fmi2Error in every combination; admitted and refused calls differ only in the
                // state, the log and the trace.
                EXPECT_EQ(u.call(instance.component()), fmi2Error);
                const std::vector<LogEntry> entries = logRecorder().entries();
                // A refused call logs the illegal call sequence and moves the instance to
                // modelError, whatever the logging flag is.
                if (!admitted) {
                    EXPECT_EQ(stateOf(instance.component()),
                              static_cast<std::uint32_t>(vt::fmi::modelError));
                    ASSERT_EQ(entries.size(), 1u);
                    EXPECT_TRUE(isMessage(entries[0], fmi2Error, "logError",
                                          "%s: Illegal call sequence.",
                                          std::string(u.name) + ": Illegal call sequence."));
                    // The exact trace: the name, unsupportedFunction, then the state refusal, with
                    // nothing about "not implemented".
                    EXPECT_EQ(traceCapture().texts(),
                              (std::vector<std::string>{u.name, "unsupportedFunction",
                                                        "    invalidState: modelError",
                                                        "    invalidState: return true"}));
                    continue;
                }
                // An admitted call keeps its state even though it answers fmi2Error.
                EXPECT_EQ(stateOf(instance.component()), state);
                // Two entries with logging on, the call log and then the error; one entry without.
                ASSERT_EQ(entries.size(), loggingOn ? 2u : 1u)
                    << testing::PrintToString(logRecorder().texts());
                if (loggingOn) {
                    // The call log's format and text are both the bare export name.
                    EXPECT_TRUE(isMessage(entries[0], fmi2OK, "logFmiCall", u.name, u.name));
                }
                EXPECT_TRUE(isMessage(entries.back(), fmi2Error, "logError",
                                      "%s: Function not implemented.",
                                      std::string(u.name) + ": Function not implemented."));
                // Exactly two trace lines, with no state refusal in them.
                EXPECT_EQ(traceCapture().texts(),
                          (std::vector<std::string>{u.name, "unsupportedFunction"}));
            }
        }
    }
}

// With no instance there is no logger to reach, so every export answers fmi2Error with a trace
// line and no log entry.
TEST_F(Guards, UnsupportedFunctionWithNullInstance) {
    for (const Unsupported& u : unsupportedExports()) {
        SCOPED_TRACE(u.name);
        clearRecords();
        EXPECT_EQ(u.call(nullptr), fmi2Error);
        EXPECT_EQ(traceCapture().texts(),
                  (std::vector<std::string>{u.name, "unsupportedFunction",
                                            "    invalidState !comp return true"}));
        EXPECT_EQ(logRecorder().size(), 0u);
    }
}

// A C++ host whose logger throws: the first message throws, later ones are
// recorded. Nothing may cross the export's C boundary.
int loggerCalls = 0;
// Makes every call throw, not only the first.
bool alwaysThrow = false;
void throwingOnceLogger(fmi2ComponentEnvironment environment, fmi2String instanceName,
                        fmi2Status status, fmi2String category, fmi2String message, ...) {
    // Post-increment: the first call sees 0 and throws, and later calls record, unless alwaysThrow
    // is set.
    if (loggerCalls++ == 0 || alwaysThrow) throw std::runtime_error("host logger failed");
    va_list args;
    va_start(args, message);
    // vsnprintf truncates a longer text to fit the 512-byte buffer.
    char text[512];
    std::vsnprintf(text, sizeof text, message, args);
    va_end(args);
    // Keeps the raw format next to the formatted text, as isMessage compares both.
    logRecorder().record({environment, std::string(instanceName), status, std::string(category),
                          std::string(message), text});
}

TEST_F(Guards, ExceptionFromTheHostsLoggerStopsAtTheExport) {
    StandaloneOptions options = standalone(vt::fmi::modelStepComplete, false);
    // Only the logger is replaced; the other callbacks come from standalone().
    options.callbacks.logger = throwingOnceLogger;
    StandaloneInstance instance(options);
    // Reset after the instance exists, so the first message of the call below is the one that
    // throws.
    loggerCalls = 0;
    const fmi2String names[] = {"noSuchCategory"};
    // The call answers fmi2Error; the one entry expected below is the internal-error report, so
    // the thrown message was caught inside the export.
    EXPECT_EQ(fmu().SetDebugLogging(instance.component(), fmi2True, 1, names), fmi2Error);
    EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
    EXPECT_EQ(countLines(traceCapture().texts(),
                         "fmi2SetDebugLogging: internal error: host logger failed"),
              1u)
        << testing::PrintToString(traceCapture().texts());
    const std::vector<LogEntry> entries = logRecorder().entries();
    // The message that threw never reached the recorder; only the report sent afterwards did.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(isMessage(entries[0], fmi2Error, "logError", "%s: Internal error: %s",
                          "fmi2SetDebugLogging: Internal error: host logger failed"));

    // A logger that fails every time: the report of the failure fails too,
    // and the export still answers.
    alwaysThrow = true;
    clearRecords();
    // Puts the instance in a state from which fmi2Terminate is refused, as the expected trace line
    // "invalidState: modelError" shows.
    setState(instance.component(), vt::fmi::modelInstantiated);
    // Both the refusal message and the report of its failure throw, and the export still returns
    // fmi2Error.
    EXPECT_EQ(fmu().Terminate(instance.component()), fmi2Error);
    // Cleared right away, so the instance's teardown and later tests get a logger that records.
    alwaysThrow = false;
    EXPECT_EQ(stateOf(instance.component()), static_cast<std::uint32_t>(vt::fmi::modelError));
    EXPECT_TRUE(traceContainsInOrder({"fmi2Terminate", "    invalidState: modelError",
                                      "fmi2Terminate: internal error: host logger failed"}));
    // Every logger call threw, so nothing was recorded.
    EXPECT_EQ(logRecorder().size(), 0u);
}

TEST_F(Guards, InstanceFreeExportsAnswerAndTraceTheirName) {
    // Called twice, so the pointer returned the second time can be compared with the first.
    const char* platform = fmu().GetTypesPlatform();
    EXPECT_STREQ(platform, "default");
    EXPECT_EQ(fmu().GetTypesPlatform(), platform);  // a static text, not a fresh copy
    const char* version = fmu().GetVersion();
    EXPECT_STREQ(version, "2.0");
    EXPECT_EQ(fmu().GetVersion(), version);
    // Each of the four calls writes exactly one trace line, carrying its export name.
    const std::vector<TraceLine> lines = traceCapture().lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> expected = {"fmi2GetTypesPlatform", "fmi2GetTypesPlatform",
                                               "fmi2GetVersion", "fmi2GetVersion"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i]);
        // Every one of these lines is expected to be marked wide.
        EXPECT_TRUE(lines[i].wide) << i;
    }
    clearRecords();
    // Only a non-null result is checked.
    ASSERT_NE(fmu().getver(), nullptr);
    EXPECT_TRUE(traceCapture().lines().empty()) << "getver writes no trace";
    EXPECT_EQ(logRecorder().size(), 0u);
    // None of the instance-free exports asked the counting allocator for memory.
    EXPECT_EQ(countingAllocator().requestCount(), 0u);
}

}  // namespace
