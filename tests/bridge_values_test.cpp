// The model's dimensions as the Java side answers them, and the layout of
// the real values: outputs, their copy, inputs. Whatever the answers (text
// that is no number, negative or oversized dimensions, getData longer than
// the array), every access stays inside the array obtained at instantiation.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bridge_jvm.h"
#include "support/instance_access.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;
using vt::fmi::modelStepComplete;

// Fixture for the real-value layout. steppable() builds an instance whose state is set directly to
// step complete rather than through the initialisation calls, so DoStep and the getters can run at
// once.
class Values : public ScriptedTest {
protected:
    // An instance past initialisation whose reals hold i + 0.5 at reference i.
    static fmi2Component steppable(const char* name, int reals) {
        fmi2Component c = instantiate(name);
        if (c == nullptr) return nullptr;
        setState(c, modelStepComplete);
        for (int i = 0; i < reals; ++i) {
            // Any refused set gives nullptr, which the callers' ASSERT_NE catches. With reals 5,
            // references 0 to 4 hold 0.5, 1.5, 2.5, 3.5 and 4.5.
            if (setReal(c, static_cast<fmi2ValueReference>(i), i + 0.5) != fmi2OK) return nullptr;
        }
        return c;
    }
};

// One number_of_reals answer as Java gives it, with the count the library is expected to read from
// it.
struct Dimension {
    const char* text;
    std::int64_t value;
};

// Read as atoi reads, saturating at the 32-bit range.
const std::vector<Dimension> kDimensions = {
    {" 5", 5},
    {"+5", 5},
    {"5abc", 5},
    {"", 0},
    {"abc", 0},
    {"-3", -3},
    {"\t7", 7},
    {" \n 12", 12},
    {"007", 7},
    {"+-5", 0},
    {"2147483647", 2147483647},
    {"2147483648", 2147483647},
    {"99999999999", 2147483647},
    {"-99999999999", std::numeric_limits<std::int32_t>::min()},
    {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    // Anything outside ASCII ends the number, a digit of another script too.
    {"7\xC3\xA9", 7},
    {"\xEF\xBC\x95", 0},
    // Longer than the answers read in place.
    {"                                                                      9x", 9},
};

// For every dimension text, the second allocation request at instantiation is the real array. It
// has elements of sizeof(fmi2Real) and a count equal to the parsed value, with negatives taken as
// zero: "-3" asks for 0 elements and leaves one below-zero trace.
TEST_F(Values, InstantiationSizesTheArrayFromTheParsedCount) {
    for (const Dimension& d : kDimensions) {
        SCOPED_TRACE(std::string("number_of_reals \"") + d.text + "\"");
        // Every recorder is emptied so that requests[1] and the trace and log counts belong to
        // this case alone.
        Script::reset();
        countingAllocator().reset();
        traceCapture().clear();
        logRecorder().clear();
        Script::putProp("number_of_reals", d.text);
        // A count too large to obtain: the host refuses it, which also shows
        // what was asked for.
        const bool huge = d.value > 1000;
        // Counts above 1000 (2147483647 here) have an allocator request refused. The request is
        // still recorded with the count asked for, and instantiation must then fail.
        if (huge) countingAllocator().failRequest(2);
        fmi2Component c = instantiate("sized");

        const std::vector<AllocationRequest> requests = countingAllocator().requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[1].size, sizeof(fmi2Real));
        EXPECT_EQ(static_cast<std::int64_t>(requests[1].nobj), d.value < 0 ? 0 : d.value);
        if (d.value < 0) {
            EXPECT_EQ(traceCount("number_of_reals below zero taken as 0: " +
                                 std::to_string(d.value)),
                      1u);
        }
        if (huge) {
            EXPECT_EQ(c, nullptr);
            EXPECT_TRUE(logRecorder().findText("fmi2Instantiate: Out of memory."));
            // On that failure the Java session is freed last, after the log line.
            EXPECT_EQ(Script::calls().back(), "doFreeInstance(sized)");
        } else {
            ASSERT_NE(c, nullptr);
            fmu().FreeInstance(c);
        }
        // Each case, refused or not, must leave no host block outstanding.
        expectNothingOutstanding();
    }
}

// The array is sized at 8 first, then Java's answer changes. The setters and getters use
// min(parsed, 8): "99999999999" reads as 2147483647, gives bound 8 and one above-the-array trace,
// while "-3" gives bound -3 and no such trace.
TEST_F(Values, AccessBoundIsTheParsedCountWithinTheArray) {
    for (const Dimension& d : kDimensions) {
        SCOPED_TRACE(std::string("number_of_reals \"") + d.text + "\"");
        Script::reset();
        traceCapture().clear();
        Script::putProp("number_of_reals", "8");
        fmi2Component c = instantiate("bound");
        ASSERT_NE(c, nullptr);
        Script::putProp("number_of_reals", d.text);
        const std::int64_t bound = std::min<std::int64_t>(d.value, 8);
        // The refused reference's trace shows the bound the setter used.
        EXPECT_EQ(setReal(c, 0xFFFFFFFFu, 1.0), fmi2Error);
        EXPECT_EQ(traceCount("    vrOutOfRange: return fmi2True. vr: 4294967295. end: " +
                             std::to_string(bound)),
                  1u);
        EXPECT_EQ(traceCount("number_of_reals " + std::to_string(d.value) + " above the array's 8"),
                  d.value > 8 ? 1u : 0u);
        // Only a positive bound has a last valid reference: bound - 1 is accepted and bound itself
        // is refused by the getter.
        if (bound > 0) {
            setState(c, modelStepComplete);
            EXPECT_EQ(setReal(c, static_cast<fmi2ValueReference>(bound - 1), 1.0), fmi2OK);
            double value = 0.0;
            const fmi2ValueReference last = static_cast<fmi2ValueReference>(bound);
            EXPECT_EQ(fmu().GetReal(c, &last, 1, &value), fmi2Error);
        }
        fmu().FreeInstance(c);
    }
    expectNothingOutstanding();
}

TEST_F(Values, OutputsOfAStepLandFromReferenceZeroAndTheCopyFollows) {
    // number_of_reals 5, nOut 2, nIn 1; before the step the reals hold
    // 0.5 .. 4.5. Each row: getData's answer, the reals after the next
    // getter, the input of the following step.
    struct Case {
        const char* data;
        std::vector<double> reals;
        const char* nextInputs;
        std::vector<std::string> traces;
    };
    const std::vector<Case> cases = {
        {Script::kNull, {0.5, 1.5, 0.5, 1.5, 4.5}, "[4.5]",
         {"jdoubleArray is null", "getoutputsfromveltra. outputs.size: 0"}},
        {"", {0.5, 1.5, 0.5, 1.5, 4.5}, "[4.5]", {"getoutputsfromveltra. outputs.size: 0"}},
        {"9", {9, 1.5, 9, 1.5, 4.5}, "[4.5]", {"getoutputsfromveltra. outputs.size: 1"}},
        {"9,8", {9, 8, 9, 8, 4.5}, "[4.5]", {"getoutputsfromveltra. outputs.size: 2"}},
        // Values past nOut land behind the outputs; the copy block is then
        // refreshed from the outputs, the input keeps what getData wrote.
        {"9,8,7,6,5", {9, 8, 9, 8, 5}, "[5.0]", {"getoutputsfromveltra. outputs.size: 5"}},
        {"1,2,3,4,5,6,7", {1, 2, 1, 2, 5}, "[5.0]",
         {"getoutputsfromveltra. outputs.size: 7",
          "getoutputsfromveltra. clipped to number_of_reals: 5"}},
    };
    // Each case uses a fresh instance, so one row's getData never leaks into the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("getData ") + k.data);
        Script::reset();
        traceCapture().clear();
        fmi2Component c = steppable("layout", 5);
        ASSERT_NE(c, nullptr);
        // Only the first step sees this answer; the second step below answers empty.
        Script::answer("getData", k.data);
        ASSERT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
        EXPECT_TRUE(traceContainsInOrder(k.traces));
        fmi2Status status = fmi2Fatal;
        // Outputs land at references 0 and 1 and are copied to 2 and 3. Values beyond them keep
        // going: the fifth value of "9,8,7,6,5" overwrites the input at reference 4.
        EXPECT_EQ(readReals(c, 5, &status), k.reals);
        EXPECT_EQ(status, fmi2OK);

        Script::answer("getData", "");
        const std::size_t before = Script::calls().size();
        ASSERT_EQ(fmu().DoStep(c, 1.0, 1.0, fmi2True), fmi2OK);
        // The third Java call of a step is doStepModel, whose last argument lists the inputs.
        // After "9,8,7,6,5" it is [5.0], the value getData left at reference 4.
        EXPECT_EQ(callsSince(before)[2], std::string("doStepModel(layout, 1.0, 1.0, ") +
                                             k.nextInputs + ")");
        fmu().FreeInstance(c);
    }
    expectNothingOutstanding();
}

// Java raises its count after instantiation, but getData is still clipped to the five reals
// obtained then.
TEST_F(Values, GetDataLongerThanTheArrayIsClippedWhenJavaGrowsItsCount) {
    fmi2Component c = steppable("grown", 5);
    ASSERT_NE(c, nullptr);
    // Java now claims seven reals; the array has five.
    Script::putProp("number_of_reals", "7");
    Script::answer("getData", "1,2,3,4,5,6,7");
    traceCapture().clear();
    ASSERT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
    EXPECT_EQ(traceCount("getoutputsfromveltra. clipped to number_of_reals: 5"), 1u);
    fmi2Status status = fmi2Fatal;
    EXPECT_EQ(readReals(c, 5, &status), (std::vector<double>{1, 2, 1, 2, 5}));
    EXPECT_EQ(status, fmi2OK);
    EXPECT_EQ(traceCount("number_of_reals 7 above the array's 5"), 1u);
    double value = 0.0;
    const fmi2ValueReference sixth = 5;
    // Reference 5 is refused although Java claims seven reals, because the array holds five.
    EXPECT_EQ(fmu().GetReal(c, &sixth, 1, &value), fmi2Error);
    EXPECT_TRUE(logRecorder().findText("fmi2GetReal: Illegal value reference 5."));
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Values, CopyBlockAndInputOfTheDefaultLayout) {
    // nOut 2, nIn 1, number_of_reals 5.
    fmi2Component c = instantiate("copy");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(setReal(c, 4, 3.25), fmi2OK);
    Script::answer("getData", "1.5,2.5");

    // In initialisation mode a getter fetches the outputs before it answers.
    std::size_t before = Script::calls().size();
    // In initialisation mode the getter calls getData first. Outputs 1.5 and 2.5 fill references 0
    // and 1, the copy fills 2 and 3, and reference 4 keeps the input 3.25.
    EXPECT_EQ(readReals(c, 5), (std::vector<double>{1.5, 2.5, 1.5, 2.5, 3.25}));
    EXPECT_EQ(callsSince(before),
              (std::vector<std::string>{"getData(copy)", "getProp(copy, number_of_outputs)",
                                        "getProp(copy, number_of_reals)"}));
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);

    Script::answer("getData", "-1,-2");
    before = Script::calls().size();
    ASSERT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2True), fmi2OK);
    // The step sends only the input block, one value starting at 2 * nOut = 4.
    EXPECT_EQ(callsSince(before)[2], "doStepModel(copy, 0.0, 0.5, [3.25])");
    // After the step the getter only refreshes the copy: no getData.
    before = Script::calls().size();
    EXPECT_EQ(readReals(c, 5), (std::vector<double>{-1, -2, -1, -2, 3.25}));
    EXPECT_EQ(callsSince(before),
              (std::vector<std::string>{"getProp(copy, number_of_outputs)",
                                        "getProp(copy, number_of_reals)"}));
    // A value set into the copy block is overwritten by the next refresh.
    ASSERT_EQ(setReal(c, 2, 42.0), fmi2OK);
    EXPECT_EQ(readReals(c, 5), (std::vector<double>{-1, -2, -1, -2, 3.25}));
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

// The copy block starts at nOut and is as long as nOut, clipped to the array end. With nOut 4 only
// one value fits, so reference 4 gets output 0 (0.5). With nOut 5 or more nothing fits, and nOut 0
// or below copies nothing and leaves no trace.
TEST_F(Values, CopyBlockStaysInsideTheArray) {
    // number_of_reals 5 holding 0.5 .. 4.5; the getter refreshes the copy.
    struct Case {
        const char* outputs;
        std::vector<double> reals;
        const char* trace;  // "" for none
    };
    const std::vector<Case> cases = {
        {"2", {0.5, 1.5, 0.5, 1.5, 4.5}, ""},
        {"4", {0.5, 1.5, 2.5, 3.5, 0.5}, "calculateValues. copy clipped to: 1"},
        {"5", {0.5, 1.5, 2.5, 3.5, 4.5}, "calculateValues. copy clipped to: 0"},
        {"2147483647", {0.5, 1.5, 2.5, 3.5, 4.5}, "calculateValues. copy clipped to: 0"},
        {"0", {0.5, 1.5, 2.5, 3.5, 4.5}, ""},
        {"-2", {0.5, 1.5, 2.5, 3.5, 4.5}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("nOut ") + k.outputs);
        Script::reset();
        fmi2Component c = steppable("clip", 5);
        ASSERT_NE(c, nullptr);
        Script::putProp("number_of_outputs", k.outputs);
        traceCapture().clear();
        fmi2Status status = fmi2Fatal;
        EXPECT_EQ(readReals(c, 5, &status), k.reals);
        EXPECT_EQ(status, fmi2OK);
        // Any clipping trace must be exactly the expected one. An empty expectation therefore
        // means no clipping line may appear at all.
        for (const std::string& line : traceCapture().texts()) {
            if (line.rfind("calculateValues. copy clipped", 0) == 0) {
                EXPECT_EQ(line, k.trace);
            }
        }
        if (*k.trace != '\0') {
            EXPECT_EQ(traceCount(k.trace), 1u);
        }
        fmu().FreeInstance(c);
    }
    expectNothingOutstanding();
}

// Inputs start at 2 * nOut and run for nIn values, clipped to the five reals. With nOut 1 and nIn
// 2147483647 they start at 2 and three fit: [2.5, 3.5, 4.5]. With nOut -1 and nIn 2 the step still
// sends the first two reals, after a negative-dimension trace.
TEST_F(Values, StepInputsStayInsideTheArray) {
    // number_of_reals 5 holding 0.5 .. 4.5; the inputs start at 2 * nOut.
    struct Case {
        const char* outputs;
        const char* inputs;
        const char* array;
        const char* trace;  // "" for none
    };
    const std::vector<Case> cases = {
        {"2", "1", "[4.5]", ""},
        {"-1", "2", "[0.5, 1.5]", "gatherInputs. negative dimension: nOut: -1. nIn: 2"},
        {"2", "-4", "[]", "gatherInputs. negative dimension: nOut: 2. nIn: -4"},
        {"-99999999999", "-1", "[]",
         "gatherInputs. negative dimension: nOut: -2147483648. nIn: -1"},
        {"2", "3", "[4.5]", "gatherInputs. inputs clipped to: 1"},
        {"3", "1", "[]", "gatherInputs. inputs clipped to: 0"},
        {"2147483647", "1", "[]", "gatherInputs. inputs clipped to: 0"},
        {"1", "2147483647", "[2.5, 3.5, 4.5]", "gatherInputs. inputs clipped to: 3"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("nOut ") + k.outputs + ", nIn " + k.inputs);
        Script::reset();
        fmi2Component c = steppable("gather", 5);
        ASSERT_NE(c, nullptr);
        // Both dimensions are changed after instantiation, so the array stays five reals while the
        // gather reads the new values.
        Script::putProp("number_of_outputs", k.outputs);
        Script::putProp("number_of_inputs", k.inputs);
        Script::answer("getData", "");
        traceCapture().clear();
        const std::size_t before = Script::calls().size();
        ASSERT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
        // The third call since the step began is doStepModel; the array it gets shows which reals
        // were gathered.
        EXPECT_EQ(callsSince(before)[2], std::string("doStepModel(gather, 0.0, 1.0, ") + k.array +
                                             ")");
        std::size_t gatherLines = 0;
        for (const std::string& line : traceCapture().texts()) {
            gatherLines += line.rfind("gatherInputs.", 0) == 0 ? 1 : 0;
        }
        // Only one gatherInputs trace may appear when one is expected, and none otherwise.
        EXPECT_EQ(gatherLines, *k.trace != '\0' ? 1u : 0u);
        if (*k.trace != '\0') {
            EXPECT_EQ(traceCount(k.trace), 1u);
        }
        fmu().FreeInstance(c);
    }
    expectNothingOutstanding();
}

}  // namespace
