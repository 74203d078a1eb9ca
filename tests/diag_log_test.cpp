// fmi2SetDebugLogging and the category filter as a host sees them: which
// flags a call leaves set, which messages then reach the logger, and what an
// unsupported or missing name gives.
#include <array>
#include <optional>

#include "diag/log.h"
#include "library_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::library;

using Flags = std::array<fmi2Boolean, 4>;  // logAll, logError, logFmiCall, logEvent

constexpr const char* kUnsupported = "logging category '%s' is not supported by model";

Flags flagsOf(fmi2Component c) {
    Flags flags{};
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = logCategoriesOf(c).at(i);
    return flags;
}

struct DebugLoggingCase {
    const char* what;
    bool categoriesBefore;  // every flag on (true) or off before the call
    fmi2Boolean loggingOn;
    std::optional<std::vector<const char*>> categories;  // nullopt: a null array
    std::size_t nullArrayCount;                          // nCategories with a null array
    Flags flagsAfter;
    std::vector<std::string> warnedNames;
};

using Names = std::vector<const char*>;

// clang-format off
const std::vector<DebugLoggingCase> kCases = {
    // what, flags before, loggingOn, names, count of a null array, flags after, warned names
    {"no names, on", false, fmi2True, Names{}, 0, {1, 1, 1, 1}, {}},
    {"no names, off", true, fmi2False, Names{}, 0, {0, 0, 0, 0}, {}},
    {"logAll alone", false, fmi2True, Names{"logAll"}, 0, {1, 0, 0, 0}, {}},
    {"logFmiCall alone", false, fmi2True, Names{"logFmiCall"}, 0, {0, 0, 1, 0}, {}},
    {"logError alone", true, fmi2True, Names{"logError"}, 0, {0, 1, 0, 0}, {}},
    {"logEvent alone", false, fmi2True, Names{"logEvent"}, 0, {0, 0, 0, 1}, {}},
    {"name differing in case", false, fmi2True, Names{"logfmicall"}, 0, {0, 0, 0, 0},
     {"logfmicall"}},
    {"prefix, longer, empty and upper-case names", true, fmi2True,
     Names{"logFmi", "logAllx", "", "LOGALL"}, 0, {0, 0, 0, 0},
     {"logFmi", "logAllx", "", "LOGALL"}},
    {"mixed list with a repeat", true, fmi2True,
     Names{"logError", "bogus", "logEvent", "logError"}, 0, {0, 1, 0, 1}, {"bogus"}},
    {"names with logging off", true, fmi2False, Names{"logAll", "logFmiCall"}, 0, {0, 0, 0, 0},
     {}},
    {"unknown name with everything off", false, fmi2False, Names{"nonsense"}, 0, {0, 0, 0, 0},
     {"nonsense"}},
    {"null array with a count", false, fmi2True, std::nullopt, 2, {0, 0, 0, 0}, {"(null)"}},
    {"null entry", false, fmi2True, Names{"logAll", nullptr, "logEvent"}, 0, {1, 0, 0, 1},
     {"(null)"}},
};
// clang-format on

class DebugLogging : public LibraryTest {};

TEST_F(DebugLogging, SwitchesCategoriesAndReportsUnsupportedNames) {
    for (const DebugLoggingCase& k : kCases) {
        SCOPED_TRACE(k.what);
        StandaloneInstance instance(standalone(vt::fmi::modelInstantiated, k.categoriesBefore));
        fmi2Component c = instance.component();
        clearRecords();

        const fmi2String* names = k.categories ? k.categories->data() : nullptr;
        const std::size_t count = k.categories ? k.categories->size() : k.nullArrayCount;
        ASSERT_EQ(fmu().SetDebugLogging(c, k.loggingOn, count, names), fmi2OK);

        EXPECT_EQ(flagsOf(c), k.flagsAfter);
        EXPECT_EQ(loggingOnOf(c), k.loggingOn);
        EXPECT_EQ(stateOf(c), static_cast<std::uint32_t>(vt::fmi::modelInstantiated));
        EXPECT_EQ(traceCapture().texts().front(), "fmi2SetDebugLogging");

        // Its own call is logged by the flags as they were before it: switching
        // on is silent, switching off is logged.
        const std::vector<LogEntry> entries = logRecorder().entries();
        const std::size_t own = k.categoriesBefore ? 1 : 0;
        ASSERT_EQ(entries.size(), own + k.warnedNames.size())
            << testing::PrintToString(logRecorder().texts());
        if (own == 1) {
            EXPECT_TRUE(isMessage(entries[0], fmi2OK, "logFmiCall", "fmi2SetDebugLogging",
                                  "fmi2SetDebugLogging"));
        }
        for (std::size_t i = 0; i < k.warnedNames.size(); ++i) {
            EXPECT_TRUE(
                isMessage(entries[own + i], fmi2Warning, "logError", kUnsupported,
                          "logging category '" + k.warnedNames[i] + "' is not supported by model"));
        }

        // What the flags let through afterwards: a call log only with logAll
        // or logFmiCall on; a refused call's error always.
        clearRecords();
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        const bool callLogs = k.flagsAfter[0] != 0 || k.flagsAfter[2] != 0;
        EXPECT_EQ(logFormats(), callLogs ? std::vector<std::string>{"fmi2EnterInitializationMode"}
                                         : std::vector<std::string>{});
        clearRecords();
        ASSERT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2Error);
        EXPECT_EQ(logFormats(), std::vector<std::string>{"%s: Illegal call sequence."});
    }
}

TEST_F(DebugLogging, AcceptedInModelErrorAndStateStays) {
    StandaloneInstance instance(standalone(vt::fmi::modelError, false));
    fmi2Component c = instance.component();
    const fmi2String names[] = {"logFmiCall"};
    EXPECT_EQ(fmu().SetDebugLogging(c, fmi2True, 1, names), fmi2OK);
    EXPECT_EQ(stateOf(c), static_cast<std::uint32_t>(vt::fmi::modelError));
    EXPECT_EQ(flagsOf(c), (Flags{0, 0, 1, 0}));
    EXPECT_EQ(logRecorder().size(), 0u);
    // Switching off again is logged, still in modelError.
    EXPECT_EQ(fmu().SetDebugLogging(c, fmi2False, 0, nullptr), fmi2OK);
    EXPECT_EQ(stateOf(c), static_cast<std::uint32_t>(vt::fmi::modelError));
    EXPECT_EQ(logFormats(), std::vector<std::string>{"fmi2SetDebugLogging"});
}

TEST_F(DebugLogging, NullInstanceGivesTwoTracesAndNoMessage) {
    const fmi2String names[] = {"logAll"};
    EXPECT_EQ(fmu().SetDebugLogging(nullptr, fmi2True, 1, names), fmi2Error);
    EXPECT_EQ(
        traceCapture().texts(),
        (std::vector<std::string>{"fmi2SetDebugLogging", "    invalidState !comp return true"}));
    EXPECT_EQ(logRecorder().size(), 0u);
}

TEST_F(DebugLogging, TraceStaysOnWithEveryCategoryOff) {
    StandaloneInstance instance(standalone(vt::fmi::modelInstantiated, false));
    fmi2Component c = instance.component();
    EXPECT_EQ(fmu().Terminate(c), fmi2Error);
    EXPECT_TRUE(traceContainsInOrder(
        {"fmi2Terminate", "    invalidState: modelError", "    invalidState: return true"}));
    EXPECT_EQ(logFormats(), std::vector<std::string>{"%s: Illegal call sequence."});
}

// The filter itself for category logError: only fmi2SetString's null-value
// warning uses it, and no export can reach that warning with a model that has
// no string variables, so the filter is checked where the library keeps it.
TEST_F(DebugLogging, FilterOfLogErrorFollowsItsFlagOrLogAll) {
    struct FilterCase {
        Flags flags;
        bool logErrorPasses;
    };
    const FilterCase cases[] = {
        {{0, 0, 1, 0}, false},  // logFmiCall alone lets call logs out, not this warning
        {{0, 0, 0, 1}, false}, {{0, 1, 0, 0}, true},
        {{1, 0, 0, 0}, true},  // logAll is the master switch
        {{0, 0, 0, 0}, false},
    };
    const fmi2CallbackFunctions callbacks = hostCallbacks();
    for (const FilterCase& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.flags));
        logRecorder().clear();
        const vt::diag::LogTarget target{&callbacks, testEnvironment(), kStandaloneName,
                                         k.flags.data()};
        vt::diag::logIfEnabled(target, fmi2Warning, vt::diag::logError,
                               "fmi2SetString: string argument value[%d] = NULL.", 0);
        ASSERT_EQ(logRecorder().size(), k.logErrorPasses ? 1u : 0u);
        if (k.logErrorPasses) {
            EXPECT_TRUE(isMessage(logRecorder().entries()[0], fmi2Warning, "logError",
                                  "fmi2SetString: string argument value[%d] = NULL.",
                                  "fmi2SetString: string argument value[0] = NULL."));
        }
        // No category number outside the table passes, whatever the flags.
        EXPECT_FALSE(vt::diag::categoryEnabled(k.flags.data(), -1));
        EXPECT_FALSE(vt::diag::categoryEnabled(k.flags.data(), 4));
    }
}

}  // namespace
