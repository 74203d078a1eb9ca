// Composed trace lines: labels and values exactly as a default stream writes
// them (reals as %g, value references unsigned), one line per call, no line
// terminator, and no influence of a global C++ locale the host installs.
#include <locale>
#include <sstream>

#include "library_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::library;

struct SetupLine {
    fmi2Real tolerance;
    fmi2Real startTime;
    fmi2Boolean stopTimeDefined;
    fmi2Real stopTime;
    const char* line;
};

const SetupLine kSetupLines[] = {
    {0.5, 1.25, fmi2True, 1e-07,
     "tolerance:0.5. starttime: 1.25. stoptimedefined: 1. stoptime: 1e-07"},
    {123456789.0, 0.0, fmi2False, -2.5,
     "tolerance:1.23457e+08. starttime: 0. stoptimedefined: 0. stoptime: -2.5"},
    {100000.0, 1e6, fmi2True, 1234567.0,
     "tolerance:100000. starttime: 1e+06. stoptimedefined: 1. stoptime: 1.23457e+06"},
    {0.0001, 1e-05, fmi2False, 0.1 + 0.2,
     "tolerance:0.0001. starttime: 1e-05. stoptimedefined: 0. stoptime: 0.3"},
    {-0.0, 2.0 / 3.0, fmi2True, 1e300,
     "tolerance:-0. starttime: 0.666667. stoptimedefined: 1. stoptime: 1e+300"},
};

class TraceLines : public LibraryTest {};

// fmi2SetupExperiment composes its line before it looks at the instance, so a
// null instance shows the composition without anything else happening.
TEST_F(TraceLines, SetupExperimentLineIsComposedWithDefaultFormatting) {
    for (const SetupLine& k : kSetupLines) {
        SCOPED_TRACE(k.line);
        clearRecords();
        EXPECT_EQ(fmu().SetupExperiment(nullptr, fmi2True, k.tolerance, k.startTime,
                                        k.stopTimeDefined, k.stopTime),
                  fmi2Error);
        const std::vector<TraceLine> lines = traceCapture().lines();
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(traceCapture().texts());
        EXPECT_EQ(lines[0].text, "fmi2SetupExperiment");
        EXPECT_TRUE(lines[0].wide);
        EXPECT_EQ(lines[1].text, k.line);
        EXPECT_FALSE(lines[1].wide);
        EXPECT_EQ(lines[2].text, "    invalidState !comp return true");
    }
}

TEST_F(TraceLines, NoLineCarriesATerminator) {
    StandaloneInstance instance(standalone(vt::fmi::modelInstantiated, true));
    const fmi2ValueReference vr = 7;
    fmi2Integer value = 0;
    fmu().SetupExperiment(nullptr, fmi2True, 0.5, 1.25, fmi2True, 1e-07);
    fmu().GetVersion();
    fmu().Terminate(instance.component());
    fmu().GetInteger(instance.component(), &vr, 1, &value);
    const std::vector<std::string> texts = traceCapture().texts();
    ASSERT_GE(texts.size(), 6u);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_FALSE(text.empty());
    }
}

// A numpunct that groups digits by three and uses other separators: what a
// host's locale could make of numbers in a stream that follows it.
class GroupingPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '\''; }
    std::string do_grouping() const override { return "\3"; }
};

class GlobalLocale {
public:
    explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous_); }
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

private:
    std::locale previous_;
};

TEST_F(TraceLines, GlobalLocaleOfTheHostDoesNotChangeComposedLines) {
    const GlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunct));
    {
        // The locale is really in effect for streams made now.
        std::ostringstream probe;
        probe << 100000 << ' ' << 4294967295u << ' ' << 123456789.0 << ' ' << 0.5;
        ASSERT_EQ(probe.str(), "100'000 4'294'967'295 1,23457e+08 0,5");
    }
    EXPECT_EQ(fmu().SetupExperiment(nullptr, fmi2False, 123456789.0, 100000.0, fmi2True, 0.5),
              fmi2Error);
    StandaloneInstance instance(standalone(vt::fmi::modelStepComplete, false));
    const fmi2ValueReference vr = 4294967295u;
    fmi2Boolean value = fmi2False;
    EXPECT_EQ(fmu().GetBoolean(instance.component(), &vr, 1, &value), fmi2Error);
    EXPECT_TRUE(traceContainsInOrder(
        {"tolerance:1.23457e+08. starttime: 100000. stoptimedefined: 1. stoptime: 0.5",
         "    vrOutOfRange: return fmi2True. vr: 4294967295. end: 0"}));
}

}  // namespace
