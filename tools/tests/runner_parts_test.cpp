// The runner's parts that decide what a run means before any FMU code runs:
// reading the model description, the time grid, input tables, file URIs,
// whether to start Java, which rows to write, and how trace lines read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cmath>
#include <string>

#include "runner/errors.h"
#include "runner/file_uri.h"
#include "runner/fmu_text.h"
#include "runner/inputs.h"
#include "runner/java_choice.h"
#include "runner/model_description.h"
#include "runner/plot.h"
#include "runner/recording.h"
#include "runner/results.h"
#include "runner/start_values.h"
#include "runner/time_grid.h"
#include "runner/trace_lines.h"

using namespace vt::runner;

namespace {

// Four variables with a gap at value reference 3. The Outputs indices are 1-based positions in
// ModelVariables, so 1 and 2 are position and velocity, the two outputs. Tests below cut this text
// at <ModelStructure> to attach a structure of their own.
const std::string kVariables = R"(
  <ModelVariables>
    <ScalarVariable name="position" valueReference="0" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="velocity" valueReference="1" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="position_copy" valueReference="2"><Real/></ScalarVariable>
    <ScalarVariable name="force" valueReference="4" causality="input"><Real start="0.5"/></ScalarVariable>
  </ModelVariables>
  <ModelStructure><Outputs><Unknown index="1"/><Unknown index="2"/></Outputs></ModelStructure>)";

// Wraps root attributes and body in a root element; passing other attributes or bodies builds each
// refused case.
std::string description(const std::string& rootAttributes, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<fmiModelDescription " + rootAttributes + ">" + body + "</fmiModelDescription>";
}

const std::string kGoodRoot = R"(fmiVersion="2.0" modelName="msd" guid="{G}")";
const std::string kGoodCs = R"(<CoSimulation modelIdentifier="libvtfmu"/>)";

}  // namespace

// The DefaultExperiment here has no tolerance, which must read as an empty optional rather than as
// a number.
TEST(ModelDescription, ReadsWhatARunNeeds) {
    const ModelDescription md = parseModelDescription(
        description(kGoodRoot, kGoodCs +
                                   R"(<LogCategories><Category name="logAll"/><Category name="logError"/></LogCategories>
                 <DefaultExperiment startTime="0" stopTime="10" stepSize="0.01"/>)" +
                                   kVariables),
        "md");
    EXPECT_EQ(md.guid, "{G}");
    EXPECT_EQ(md.modelIdentifier, "libvtfmu");
    EXPECT_EQ(md.logCategories, (std::vector<std::string>{"logAll", "logError"}));
    EXPECT_EQ(md.defaultStop, 10.0);
    EXPECT_EQ(md.defaultStep, 0.01);
    EXPECT_FALSE(md.defaultTolerance.has_value());
    ASSERT_EQ(md.variables.size(), 4u);
    EXPECT_EQ(md.find("position_copy")->causality, Causality::Local);  // the default causality
    EXPECT_EQ(md.find("force")->valueReference, 4u);
    EXPECT_EQ(*md.find("force")->start, "0.5");
    EXPECT_EQ(md.withCausality(Causality::Output).size(), 2u);
    // Lookup is by type and value reference together: reference 4 is the Real force, and no
    // Integer has that number.
    EXPECT_EQ(md.byReference(VarType::Real, 4)->name, "force");
    EXPECT_EQ(md.byReference(VarType::Integer, 4), nullptr);
}

// One refused model description; reason is a part the error message must contain, not the whole
// message.
struct BadDescription {
    const char* label;
    std::string xml;
    const char* reason;
};

// Makes gtest print a failing parameter by its label instead of its bytes.
void PrintTo(const BadDescription& d, std::ostream* os) { *os << d.label; }

class ModelDescriptionRefuses : public testing::TestWithParam<BadDescription> {};

// A refusal must carry the badDescription code, name the reason and fit on one line.
TEST_P(ModelDescriptionRefuses, WithOneLineReason) {
    try {
        parseModelDescription(GetParam().xml, "modelDescription.xml");
        FAIL() << "accepted";
    } catch (const RunError& e) {
        EXPECT_EQ(e.code(), Exit::badDescription);
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
}

// The name generator uses each label as the test name, and gtest requires such names to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BadXml, ModelDescriptionRefuses,
    testing::Values(
        BadDescription{"unclosed", "<fmiModelDescription fmiVersion=\"2.0\">\n<CoSimulation>", "malformed XML at line 2"},
        BadDescription{"other_root", "<model/>", "no fmiModelDescription element"},
        BadDescription{"fmi1", description(R"(fmiVersion="1.0" guid="{G}")", kGoodCs + kVariables), "not \"2.0\""},
        BadDescription{"fmi3", description(R"(fmiVersion="3.0" guid="{G}")", kGoodCs + kVariables), "not \"2.0\""},
        BadDescription{"no_guid", description(R"(fmiVersion="2.0")", kGoodCs + kVariables), "guid is missing"},
        BadDescription{"model_exchange_only",
                       description(kGoodRoot, R"(<ModelExchange modelIdentifier="m"/>)" + kVariables),
                       "no CoSimulation element"},
        BadDescription{"identifier_path", description(kGoodRoot, R"(<CoSimulation modelIdentifier="../evil"/>)" + kVariables),
                       "not a valid file name"},
        BadDescription{"no_variables", description(kGoodRoot, kGoodCs), "no ModelVariables"},
        BadDescription{"duplicate_name",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0"><Real/></ScalarVariable>
                         <ScalarVariable name="x" valueReference="1"><Real/></ScalarVariable></ModelVariables>)"),
                       "declared twice"},
        BadDescription{"negative_vr",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="-1"><Real/></ScalarVariable></ModelVariables>)"),
                       "no valid valueReference"},
        BadDescription{"missing_vr",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x"><Real/></ScalarVariable></ModelVariables>)"),
                       "no valid valueReference"},
        BadDescription{"unknown_causality",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0" causality="sideways"><Real/></ScalarVariable></ModelVariables>)"),
                       "unknown causality \"sideways\""},
        BadDescription{"two_types",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0"><Real/><Integer/></ScalarVariable></ModelVariables>)"),
                       "exactly one type element"},
        BadDescription{"bad_start",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0" causality="input"><Real start="fast"/></ScalarVariable></ModelVariables>)"),
                       "not a valid Real"},
        BadDescription{"nan_start",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0" causality="input"><Real start="nan"/></ScalarVariable></ModelVariables>)"),
                       "not a valid Real"},
        BadDescription{"structure_lists_local",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0" causality="output"><Real/></ScalarVariable>
                         <ScalarVariable name="y" valueReference="1"><Real/></ScalarVariable></ModelVariables>
                         <ModelStructure><Outputs><Unknown index="1"/><Unknown index="2"/></Outputs></ModelStructure>)"),
                       "\"y\", whose causality is local"},
        BadDescription{"structure_misses_output",
                       description(kGoodRoot, kGoodCs + R"(<ModelVariables>
                         <ScalarVariable name="x" valueReference="0" causality="output"><Real/></ScalarVariable>
                         <ScalarVariable name="y" valueReference="1" causality="output"><Real/></ScalarVariable></ModelVariables>
                         <ModelStructure><Outputs><Unknown index="1"/></Outputs></ModelStructure>)"),
                       "output \"y\" is missing"},
        BadDescription{"structure_index_out_of_range",
                       description(kGoodRoot, kGoodCs + kVariables.substr(0, kVariables.find("<ModelStructure>")) +
                                                  R"(<ModelStructure><Outputs><Unknown index="9"/></Outputs></ModelStructure>)"),
                       "index \"9\", which is no variable"},
        BadDescription{"bad_default_stop", description(kGoodRoot, kGoodCs + R"(<DefaultExperiment stopTime="soon"/>)" + kVariables),
                       "stopTime=\"soon\""}),
    [](const testing::TestParamInfo<BadDescription>& p) { return std::string(p.param.label); });

// Only the whole text counts: surrounding spaces, trailing characters, NaN and infinities are
// refused, as is 1e999, which overflows to infinity. 99999999999 is refused because it does not
// fit in fmi2Integer, an int.
TEST(StrictNumbers, AcceptOnlyWholeFiniteTexts) {
    EXPECT_EQ(parseReal("1e-3"), 1e-3);
    EXPECT_EQ(parseReal("-2.5"), -2.5);
    for (const char* bad : {"", " 1", "1 ", "1x", "nan", "inf", "-inf", "1e999", "0x", "--1"})
        EXPECT_FALSE(parseReal(bad).has_value()) << bad;
    EXPECT_EQ(parseInteger("+7"), 7);
    EXPECT_FALSE(parseInteger("7.0").has_value());
    EXPECT_FALSE(parseInteger("99999999999").has_value());
    EXPECT_EQ(parseBoolean("true"), fmi2True);
    EXPECT_FALSE(parseBoolean("yes").has_value());
}

TEST(TimeGrid, LandsOnStopWithoutDrift) {
    const TimeGrid tenths(0, 1, 0.1);
    // The count tolerates the rounding: 10.000000000000002 gives 10 steps, not 11.
    ASSERT_EQ(tenths.steps(), 10u);  // (1 - 0) / 0.1 is 10.000000000000002 in doubles
    EXPECT_EQ(tenths.at(10), 1.0);
    EXPECT_EQ(tenths.at(7), 7 * 0.1);  // computed from the index, not summed

    // 1 / 0.3 is about 3.33, so there are 4 steps: 0, 0.3, 0.6 and 0.9, and then the last one ends
    // at exactly 1.
    const TimeGrid uneven(0, 1, 0.3);
    ASSERT_EQ(uneven.steps(), 4u);
    EXPECT_EQ(uneven.at(3), 3 * 0.3);
    EXPECT_EQ(uneven.at(4), 1.0);  // last step shortened to 0.1

    // A million steps, each computed as start + i * step, so the last full point shows no
    // accumulated error, and the end is exactly 1005.
    const TimeGrid many(5, 1005, 0.001);
    ASSERT_EQ(many.steps(), 1000000u);
    EXPECT_EQ(many.at(999999), 5 + 999999 * 0.001);
    EXPECT_EQ(many.at(1000000), 1005.0);

    // Equal start and stop give a run of no steps rather than a refusal.
    EXPECT_EQ(TimeGrid(2, 2, 0.5).steps(), 0u);
}

TEST(TimeGrid, RefusesRangesThatMakeNoRun) {
    struct Case {
        double start, stop, step;
    };
    // Zero, negative or NaN steps, a stop before the start, an infinite stop, and 1e12 / 1e-3 =
    // 1e15 steps are all refused as usage errors.
    for (const Case c : {Case{0, 1, 0}, Case{0, 1, -0.1}, Case{1, 0, 0.1}, Case{0, 1, std::nan("")},
                         Case{0, INFINITY, 1}, Case{0, 1e12, 1e-3}}) {
        try {
            TimeGrid(c.start, c.stop, c.step);
            ADD_FAILURE() << c.start << " " << c.stop << " " << c.step << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), Exit::usage);
        }
    }
}

TEST(InputTable, InterpolatesHoldsAndJumps) {
    // The quoted header keeps its comma as one name. Time 1 appears twice: force goes from 2 to 5
    // there, and the second column from 10 to 20.
    const InputTable t = InputTable::parse("time,force,\"load, extra\"\n0,0,10\n1,2,10\n1,5,20\n3,5,30\n", "t.csv");
    ASSERT_EQ(t.names(), (std::vector<std::string>{"force", "load, extra"}));
    // Linear between (0, 0) and (1, 2) at 0.5 gives 1; Hold keeps 0 until the next row.
    EXPECT_DOUBLE_EQ(t.valueAt(0, 0.5, Interpolation::Linear), 1.0);
    EXPECT_DOUBLE_EQ(t.valueAt(0, 0.5, Interpolation::Hold), 0.0);
    EXPECT_EQ(t.valueAt(0, 1.0, Interpolation::Linear), 5.0);  // a repeated time: the later row counts from it on
    EXPECT_EQ(t.valueAt(0, 1.0, Interpolation::Hold), 5.0);
    EXPECT_EQ(t.valueAt(0, 0.999, Interpolation::Hold), 0.0);
    // Between (1, 20), the later of the two rows at time 1, and (3, 30), t = 2 gives 25; the
    // earlier row's 10 plays no part.
    EXPECT_DOUBLE_EQ(t.valueAt(1, 2.0, Interpolation::Linear), 25.0);
    EXPECT_EQ(t.valueAt(0, -4, Interpolation::Linear), 0.0);  // before the first row: the first row
    EXPECT_EQ(t.valueAt(1, 99, Interpolation::Linear), 30.0);  // after the last: the last
}

TEST(InputTable, RefusesMalformedFilesNamingTheLine) {
    struct Case {
        std::string text;
        std::string reason;
    };
    using namespace std::string_literals;
    for (const Case& c : {Case{"", "is empty"}, Case{"time,force\n", "no data rows"},
                         Case{"time\n0\n", "at least one input name"}, Case{"time,force,force\n0,1,2\n", "appears twice"},
                         Case{"time,force\n0,1\n1\n", "line 3: has 1 cells"}, Case{"time,force\n0,x\n", "line 2: value \"x\""},
                         Case{"time,force\n1,0\n0,0\n", "line 3: time 0 is before"},
                         Case{"time,force\nnan,0\n", "line 2: time \"nan\""}, Case{"time,\"force\n0,1\n", "unterminated quote"},
                         // What the file holds, shown whole: a NUL must not end the message.
                         Case{"time,force\n0,1\0002\n"s, "line 2: value \"1\\x002\" of \"force\" is not a number"},
                         Case{"time,force\n\0\x01\\\",1\n"s, "line 2: time \"\\x00\\x01\\\\\\\"\" is not a number"},
                         Case{"time,fo\0rce\n0,1\n"s, "line 1: column 2 name \"fo\\x00rce\" holds a control character"}}) {
        try {
            // Cells are checked as the variable they feed needs them: here as Reals.
            const InputTable t = InputTable::parse(c.text, "in.csv");
            for (std::size_t column = 0; column < t.names().size(); ++column)
                (void)t.valueAt(column, 0.0, Interpolation::Linear);
            // Reached only when neither parsing nor reading any column threw.
            ADD_FAILURE() << c.text << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), Exit::inputMismatch);
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(InputAssignment, InstancePrefixSelectsOneInstance) {
    // Instance 0 stands for all instances; the second argument is the number of instances.
    const InputAssignment all = parseInputAssignment("force=3", 2);
    EXPECT_EQ(all.instance, 0);
    EXPECT_EQ(all.name, "force");
    const InputAssignment second = parseInputAssignment("inst2:force=-1.5", 2);
    EXPECT_EQ(second.instance, 2);
    EXPECT_EQ(second.name, "force");
    EXPECT_EQ(second.value, "-1.5");
    // Only "inst<number>:" is a prefix; other colons belong to the name.
    EXPECT_EQ(parseInputAssignment("bus:force=1", 2).name, "bus:force");
    EXPECT_EQ(parseInputAssignment("instance:force=1", 2).name, "instance:force");
    EXPECT_EQ(parseInputFileOption("inst1:/tmp/a.csv", 1).path, "/tmp/a.csv");
    // With two instances, inst3 is out of range and inst0 is refused because numbering starts at
    // 1; a missing "=" and an empty name are usage errors too.
    for (const char* bad : {"inst3:force=1", "inst0:force=1", "force", "=1"}) {
        try {
            parseInputAssignment(bad, 2);
            ADD_FAILURE() << bad << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), Exit::usage) << bad;
        }
    }
}

TEST(StartValues, OnlyWhatAHostMaySetBeforeInitialisation) {
    const std::string xml = description(
        R"(fmiVersion="2.0" modelName="m" guid="{G}")",
        R"(<CoSimulation modelIdentifier="libvtfmu"/>
  <ModelVariables>
    <ScalarVariable name="x" valueReference="0" causality="output" initial="exact"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="a" valueReference="1" causality="output" initial="approx"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="y" valueReference="2" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="l" valueReference="3" causality="local"><Real/></ScalarVariable>
    <ScalarVariable name="u" valueReference="4" causality="input"><Real start="0"/></ScalarVariable>
    <ScalarVariable name="p" valueReference="5" causality="parameter" variability="fixed"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="q" valueReference="6" causality="parameter" variability="tunable"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="c" valueReference="7" causality="parameter" variability="constant"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="d" valueReference="8" causality="calculatedParameter" variability="fixed"><Real/></ScalarVariable>
    <ScalarVariable name="t" valueReference="9" causality="independent"><Real/></ScalarVariable>
  </ModelVariables>
  <ModelStructure><Outputs><Unknown index="1"/><Unknown index="2"/><Unknown index="3"/></Outputs></ModelStructure>)");
    const ModelDescription md = parseModelDescription(xml, "test");
    // An empty reason means the start value may be set. value_or turns the nullopt for settable
    // variables into "" so that both outcomes compare alike.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x", ""},
        {"a", ""},
        {"y", "an output the model computes (initial=\"calculated\"); it takes no start value"},
        {"l", "a local variable the model computes (initial=\"calculated\"); it takes no start value"},
        {"u", "an input; set it with --input"},
        {"p", ""},
        {"q", ""},
        {"c", "a constant"},
        {"d", "a calculated parameter, which the model computes"},
        {"t", "the independent variable (time); use --start"},
    };
    for (const auto& [name, why] : cases) {
        const Variable* v = md.find(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_EQ(whyStartNotSettable(*v).value_or(""), why) << name;
    }
}

TEST(FileUri, EncodesWhatAUriCannotHold) {
    // The slashes between path parts stay as they are.
    EXPECT_EQ(fileUri("/tmp/x/resources"), "file:///tmp/x/resources");
    // A space becomes %20, % becomes %25, # becomes %23 and ? becomes %3F; each non-ASCII byte is
    // encoded on its own in uppercase hex.
    EXPECT_EQ(fileUri("/tmp/my model/100%/r#1?\xc3\xbc"), "file:///tmp/my%20model/100%25/r%231%3F%C3%BC");
}

TEST(Results, InstanceFilesAndNumbersRoundTrip) {
    // With one instance the path is unchanged. With more, "-inst2" goes before the extension of
    // the last path part, a dot in a folder name does not count, and a name starting with a dot
    // gets the suffix at its end.
    EXPECT_EQ(pathForInstance("out.csv", "inst2", 1), "out.csv");
    EXPECT_EQ(pathForInstance("dir.v2/out.csv", "inst2", 2), "dir.v2/out-inst2.csv");
    EXPECT_EQ(pathForInstance("dir.v2/out", "inst1", 2), "dir.v2/out-inst1");
    EXPECT_EQ(pathForInstance(".hidden", "inst1", 2), ".hidden-inst1");
    // Each Real must read back through stod to the very same double, even at 1/3 or near the
    // bottom of the exponent range.
    for (double v : {0.1, 1.0 / 3.0, -2.5e-300, 123456789.123456789}) EXPECT_EQ(std::stod(formatNumber(v, VarType::Real)), v);
    EXPECT_EQ(formatNumber(3, VarType::Integer), "3");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    // A field with a comma or quote is quoted, and each inner quote is doubled.
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
}

TEST(ModelDescription, ReadsUnitsDescriptionsAndWhoMadeIt) {
    const ModelDescription md = parseModelDescription(
        description(kGoodRoot + R"( description="A model" generationTool="maker 1.2" author="someone")",
                    kGoodCs + R"(<TypeDefinitions><SimpleType name="Force"><Real unit="N"/></SimpleType></TypeDefinitions>
  <ModelVariables>
    <ScalarVariable name="f" valueReference="0" causality="input" description="pushes"><Real declaredType="Force" start="0"/></ScalarVariable>
    <ScalarVariable name="g" valueReference="1" causality="input"><Real declaredType="Force" unit="kN" start="0"/></ScalarVariable>
    <ScalarVariable name="n" valueReference="0" causality="output" variability="discrete" initial="exact"><Integer start="2"/></ScalarVariable>
  </ModelVariables>)"),
        "md");
    EXPECT_EQ(md.description, "A model");
    EXPECT_EQ(md.generationTool, "maker 1.2");
    EXPECT_EQ(md.author, "someone");
    // f has no unit of its own and takes N from its declared type Force; g's own kN overrides the
    // type's unit.
    EXPECT_EQ(md.find("f")->unit, "N");   // from its declared type
    EXPECT_EQ(md.find("g")->unit, "kN");  // its own wins
    EXPECT_EQ(md.find("f")->description, "pushes");
    // n uses value reference 0 like f, which is allowed because references are counted per type.
    EXPECT_EQ(md.find("n")->unit, "");
    EXPECT_EQ(md.find("n")->initial, "exact");
}

TEST(JavaChoice, StartsAVmOnlyWhereOneIsNeeded) {
    struct Case {
        bool jars, asked, ours, selfContained;
        bool start, requireSessionClass;
    };
    const Case cases[] = {
        {false, false, false, false, false, false},  // a plain C FMU
        {false, true, false, false, true, false},    // asked for: --jvm, --classpath, --jvm-option
        {true, false, false, false, true, false},    // another tool's Java FMU: its own classes
        {true, false, true, false, true, true},      // ours with its jar
        {false, false, true, false, true, true},     // ours without a jar: the clear "not found"
        {false, true, true, false, true, true},
        {true, false, true, true, false, false},     // self-contained: its own VM, its own options
        {true, true, true, true, true, true},        // ... unless --jvm, --classpath or --jvm-option
    };
    for (const Case& c : cases) {
        const JavaChoice choice = chooseJava(c.jars, c.asked, c.ours, c.selfContained);
        // Bools stream as 0 or 1, so the message names a failing row by its four inputs, such as
        // 1010.
        EXPECT_EQ(choice.startVm, c.start) << c.jars << c.asked << c.ours << c.selfContained;
        EXPECT_EQ(choice.requireSessionClass, c.requireSessionClass) << c.jars << c.asked << c.ours << c.selfContained;
    }
}

TEST(Recording, OutputIntervalIsAWholeNumberOfSteps) {
    struct Case {
        double interval, step;
        std::size_t stride;  // 0: refused
    };
    // 0.3 / 0.1 is 2.9999999999999996 yet gives 3. 0.15 / 0.1 = 1.5 and 1.0000001 / 1 are not
    // whole numbers, 0.05 is shorter than a step, and negative or zero intervals are refused.
    const Case cases[] = {{0.5, 0.1, 5},     {0.3, 0.1, 3},  // 0.3 / 0.1 is 2.9999999999999996
                          {1, 1, 1},         {1e-3, 1e-4, 10}, {0.15, 0.1, 0}, {0.05, 0.1, 0},
                          {1.0000001, 1, 0}, {-1, 0.1, 0},     {0, 0.1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " / " + std::to_string(c.step));
        if (c.stride == 0) {
            EXPECT_THROW(stepsPerRow(c.interval, c.step), RunError);
        } else {
            EXPECT_EQ(stepsPerRow(c.interval, c.step), c.stride);
        }
    }
    // Rows: every stride-th point and the last one, once.
    EXPECT_EQ(rowCount(20, 5), 5u);
    // 22 steps with stride 5 give rows at 0, 5, 10, 15, 20 and the final 22; 20 steps give only 5
    // rows because the last point is already a multiple of 5.
    EXPECT_EQ(rowCount(22, 5), 6u);
    EXPECT_EQ(rowCount(3, 1), 4u);
    // A run of no steps still has its one row at the start.
    EXPECT_EQ(rowCount(0, 5), 1u);
    // The final point 22 is a row even though 22 is not a multiple of 5; point 21 is neither a
    // multiple nor the end.
    EXPECT_TRUE(isRowPoint(22, 5, 22));
    EXPECT_FALSE(isRowPoint(21, 5, 22));
}

TEST(Plot, LongTextsAreShortenedInTheMiddleOnCharacterBoundaries) {
    EXPECT_EQ(fitText("position", 24), "position");
    EXPECT_EQ(fitText("abcdefghij", 10), "abcdefghij");
    // Eleven characters fit into 10 as five from the front, the ellipsis and four from the end.
    EXPECT_EQ(fitText("abcdefghijk", 10), "abcde\u2026hijk");
    // Two-byte characters are never cut in half.
    EXPECT_EQ(fitText("\u00e4\u00e4\u00e4\u00e4\u00e4\u00f6\u00f6\u00f6\u00f6\u00f6", 5), "\u00e4\u00e4\u2026\u00f6\u00f6");
}

TEST(TraceLines, EntryLineNamesTheInstanceAndSwallowsItsEcho) {
    TraceLines lines;
    const auto when = std::chrono::system_clock::now();
    const std::string stamp = clockText(when) + " ";
    EXPECT_EQ(lines.format("fmi2GetVersion", when), stamp + "fmi2GetVersion");  // no instance yet
    lines.setInstance("inst1");
    // After setInstance, an entry line gets the instance name appended.
    EXPECT_EQ(lines.format("fmi2Instantiate", when), stamp + "fmi2Instantiate inst1");
    // The same name on the very next line is dropped, because the entry line already names it;
    // format returns nullopt for a dropped line.
    EXPECT_EQ(lines.format("inst1", when), std::nullopt);  // the library's echo
    EXPECT_EQ(lines.format("{GUID}", when), stamp + "{GUID}");
    EXPECT_EQ(lines.format("doSetupExperiment...", when), stamp + "doSetupExperiment...");
    EXPECT_EQ(lines.format("inst1", when), stamp + "inst1");  // not right after an entry: kept
    EXPECT_EQ(lines.format("    invalidState !comp return true", when), stamp + "    invalidState !comp return true");
    // Every line begins with this 12-character clock text and a space.
    EXPECT_EQ(clockText(when).size(), 12u);
}

TEST(Recording, NamesAndPatternsChooseVariablesInTheOrderGiven) {
    const ModelDescription md = parseModelDescription(description(kGoodRoot, kGoodCs + R"xml(
  <ModelVariables>
    <ScalarVariable name="time" valueReference="9" causality="independent" variability="continuous"><Real/></ScalarVariable>
    <ScalarVariable name="x" valueReference="0" causality="output"><Real/></ScalarVariable>
    <ScalarVariable name="der(x)" valueReference="1"><Real/></ScalarVariable>
    <ScalarVariable name="k" valueReference="2" causality="parameter" variability="fixed"><Real start="1"/></ScalarVariable>
    <ScalarVariable name="u" valueReference="3" causality="input"><Real start="0"/></ScalarVariable>
  </ModelVariables>)xml"),
                                                      "md");
    auto names = [&](const std::vector<std::string>& asked) {
        std::vector<std::string> out;
        for (const Variable* v : selectRecorded(md, asked)) out.push_back(v->name);
        return out;
    };
    // Asking for nothing records the outputs, which here is only x.
    EXPECT_EQ(names({}), (std::vector<std::string>{"x"}));  // the outputs
    EXPECT_EQ(names({"u", "x"}), (std::vector<std::string>{"u", "x"}));
    // Parentheses are part of the name; an exact name is matched before any pattern.
    EXPECT_EQ(names({"der(x)"}), (std::vector<std::string>{"der(x)"}));  // an exact name, not a pattern
    // Star takes every variable except time, which already has the time column, in declaration
    // order.
    EXPECT_EQ(names({"*"}), (std::vector<std::string>{"x", "der(x)", "k", "u"}));  // time is the time column
    // Names come in the order asked, and a variable named earlier is not repeated by a later
    // pattern.
    EXPECT_EQ(names({"k", "*"}), (std::vector<std::string>{"k", "x", "der(x)", "u"}));  // once each
    // An unknown name, a pattern matching nothing, and time itself are each refused as input
    // mismatches.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"y"}, {"q*"}, {"time"}}) {
        try {
            selectRecorded(md, bad);
            ADD_FAILURE() << bad.front() << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(e.code(), Exit::inputMismatch) << e.what();
        }
    }
}

namespace {

using namespace vt::runner;

// printf-style text from the FMU: only formats whose every conversion the
// logger can follow go to vsnprintf.
TEST(FmuText, FormatsAreCheckedBeforeUse) {
    struct Case {
        const char* format;
        const char* why;  // empty: safe
    };
    // An empty reason means the format may go to vsnprintf: length modifiers, star widths and
    // precisions, and %% are all followed.
    const Case cases[] = {
        {"plain text", ""},
        {"%s at %g, %d of %u, %5.2f%%, %-8ld %zu %llx %c %p %e %a", ""},
        {"%*d and %.*s", ""},
        {"100%% done", ""},
        {"count%n", "it contains %n"},
        {"%hhn", "it contains %n"},
        {"%1$s", "it numbers its arguments (%N$)"},
        {"%k", "it contains the unknown conversion %k"},
        {"ends in %", "it ends inside a conversion"},
        {"ends in %-5", "it ends inside a conversion"},
    };
    for (const Case& c : cases) EXPECT_EQ(unsafeFormatReason(c.format), c.why) << c.format;
}

// Builds a va_list from its own arguments, because loggerMessage takes one rather than the
// arguments themselves.
std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = loggerMessage(format, args);
    va_end(args);
    return text;
}

TEST(FmuText, UnsafeFormatIsShownNotApplied) {
    int written = 0;
    EXPECT_EQ(formatted("a%nb", &written), "a%nb [format not applied: it contains %n]");
    // Still 0, so the %n was never carried out.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(formatted("%s=%d", "x", 3), "x=3");
    const std::string longer(1000, 'y');
    // A 1000-character result comes back whole, with no cut at some fixed buffer length.
    EXPECT_EQ(formatted("%s!", longer.c_str()), longer + "!");
    // A null format gives a fixed text instead of being read.
    EXPECT_EQ(formatted(nullptr), "(no message)");
}

TEST(FmuText, ControlsAndStrayBytesBecomeEscapes) {
    using namespace std::string_literals;
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain \t tab", "plain \t tab"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {"bell\x07 del\x7f nul\0end"s, "bell\\x07 del\\x7f nul\\x00end"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"C1 \xc2\x9b csi", "C1 \\u009b csi"},       // U+009B
        {"nbsp \xc2\xa0 kept", "nbsp \xc2\xa0 kept"},  // U+00A0 is text
        {"\xe2\x82\xac euro \xf0\x9f\x98\x80", "\xe2\x82\xac euro \xf0\x9f\x98\x80"},
        {"lone \x9b", "lone \\x9b"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"overlong \xe0\x80\xaf", "overlong \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.text;
}

}  // namespace
