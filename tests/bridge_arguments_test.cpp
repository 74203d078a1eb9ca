// What each session method receives: the instance name and resource location
// as the host wrote them (bytes that are no UTF-8 taken as Latin-1), times
// and values unchanged, the stop-time flag as a boolean, value references,
// and the step's inputs as an array of exactly their count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_jvm.h"
#include "support/instance_access.h"
#include "support/text.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

class Arguments : public ScriptedTest {};

// Every call of a whole run names the instance exactly as expected.
TEST_F(Arguments, InstanceNamesAndResourceLocationsReachJavaDecoded) {
    struct Case {
        const char* what;
        std::string name;
        std::u16string expected;
    };
    // Valid UTF-8 decodes normally ("caf\xC3\xA9" gives café). Every malformed form maps each byte
    // to the code unit of the same value, so "\xC0\xAF" arrives as U+00C0 U+00AF rather than as
    // '/'.
    const std::vector<Case> cases = {
        {"ASCII", "plain", u"plain"},
        {"two-byte UTF-8", "caf\xC3\xA9", u"caf\u00E9"},
        {"supplementary character", "m\xF0\x9D\x84\x9E", u"m\U0001D11E"},
        {"Latin-1 bytes", "\xE9t\xE9", u"\u00E9t\u00E9"},
        {"truncated four-byte sequence", "\xF0\x9D\x84x", u"\u00F0\u009D\u0084x"},
        {"overlong form", "\xC0\xAF", u"\u00C0\u00AF"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", u"\u00F0\u0080\u0080\u00AF"},
        {"three-byte form of a two-byte character", "\xE0\x82\xA9", u"\u00E0\u0082\u00A9"},
        {"four-byte form of a three-byte character", "\xF0\x80\xA0\x80",
         u"\u00F0\u0080\u00A0\u0080"},
        {"encoded surrogate", "\xED\xA0\x80z", u"\u00ED\u00A0\u0080z"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
        {"lone continuation byte", "a\x80" "b", u"a\u0080b"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts a fresh record, so the expected list begins again with create() and
        // doInitConnection().
        Script::reset();
        // The location mixes a stray Latin-1 byte with a valid four-byte sequence, and Java gets é
        // and U+1D11E: the fallback applies byte by byte, so a valid sequence in the same text
        // still decodes.
        fmi2Component c = instantiate(k.name.c_str(), "file:///r\xE9s/\xF0\x9D\x84\x9E");
        // On failure, prints the log texts the library wrote, which say why instantiation was
        // refused.
        ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
        ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        // Reference 4 is the step's one input here, so this value reappears as the array [1.0]
        // sent to doStepModel.
        ASSERT_EQ(setReal(c, 4, 1.0), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu().DoStep(c, 0.0, 1.0, fmi2True), fmi2OK);
        ASSERT_EQ(fmu().Terminate(c), fmi2OK);
        fmu().FreeInstance(c);

        const std::u16string& n = k.expected;
        // Every call that names the instance must carry the same decoded name, from doInstantiate
        // through doFreeInstance.
        EXPECT_EQ(Script::calls16(),
                  (std::vector<std::u16string>{
                      u"create()", u"doInitConnection()",
                      u"doInstantiate(" + n + u", file:///r\u00E9s/\U0001D11E)",
                      u"getProp(" + n + u", number_of_reals)",
                      u"doSetupExperiment(" + n + u", 0.0, false, 0.0)",
                      u"getProp(" + n + u", number_of_reals)", u"setReal(" + n + u", 4, 1.0)",
                      u"doInitializeModel(" + n + u")", u"getData(" + n + u")",
                      u"getProp(" + n + u", number_of_outputs)",
                      u"getProp(" + n + u", number_of_inputs)",
                      u"getProp(" + n + u", number_of_outputs)",
                      u"doStepModel(" + n + u", 0.0, 1.0, [1.0])", u"getData(" + n + u")",
                      u"doTerminate(" + n + u")", u"doFreeInstance(" + n + u")"}));
    }
    expectNothingOutstanding();
}

TEST_F(Arguments, NullResourceLocationArrivesEmpty) {
    fmi2Component c = instantiate("noresources", nullptr);
    ASSERT_NE(c, nullptr);
    // Index 2 is the third call, after create() and doInitConnection(). A null location shows as
    // nothing between the comma and the closing parenthesis.
    EXPECT_EQ(Script::calls()[2], "doInstantiate(noresources, )");
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Arguments, SetupExperimentPassesTimesAndTheStopFlagAsBoolean) {
    fmi2Component c = instantiate("setup");
    ASSERT_NE(c, nullptr);
    struct Case {
        fmi2Boolean stopTimeDefined;
        const char* flag;
    };
    // fmi2Boolean is an int, and any non-zero value must arrive as true. The value 256 has a zero
    // low byte, so it would read false if only that byte were kept.
    const std::vector<Case> cases = {{fmi2False, "false"}, {fmi2True, "true"}, {7, "true"},
                                     {-1, "true"}, {256, "true"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stopTimeDefined);
        Script::reset();
        // The instance stays instantiated after a set-up, so it may repeat.
        ASSERT_EQ(fmu().SetupExperiment(c, fmi2True, 1e-6, 0.1, k.stopTimeDefined, 1e10), fmi2OK);
        // The Java call receives the start time, the flag and the stop time, but not the
        // tolerance. For example, (fmi2True, 1e-6, 0.1, flag, 1e10) arrives as "0.1, flag,
        // 1.0E10", with 1e-6 dropped.
        EXPECT_EQ(Script::calls(), (std::vector<std::string>{std::string("doSetupExperiment(setup, "
                                                                         "0.1, ") +
                                                             k.flag + ", 1.0E10)"}));
    }
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Arguments, SetRealSendsEachReferenceAndValueInOrder) {
    fmi2Component c = instantiate("set");
    ASSERT_NE(c, nullptr);
    // Reference 4 appears twice and both values are sent in order, with no merging. The -0.0 must
    // keep its sign.
    const fmi2ValueReference vr[] = {0, 4, 2, 4};
    const double values[] = {-1.5, 1e300, 0.1, -0.0};
    ASSERT_EQ(fmu().SetReal(c, vr, 4, values), fmi2OK);
    // number_of_reals is queried once by instantiation and once more by SetReal, as its bound,
    // before any value is sent.
    EXPECT_EQ(Script::calls(),
              (std::vector<std::string>{"create()", "doInitConnection()",
                                        "doInstantiate(set, file:///res)",
                                        "getProp(set, number_of_reals)",
                                        "getProp(set, number_of_reals)", "setReal(set, 0, -1.5)",
                                        "setReal(set, 4, 1.0E300)", "setReal(set, 2, 0.1)",
                                        "setReal(set, 4, -0.0)"}));
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Arguments, ManyValuesInOneSetRealEachReachJava) {
    // More values than local references a native frame may hold: each
    // value's references must be gone before the next one is sent.
    constexpr int kCount = 300;
    // The bound is raised to 300 so that every reference from 0 to 299 passes SetReal's check.
    Script::putProp("number_of_reals", std::to_string(kCount));
    fmi2Component c = instantiate("many");
    ASSERT_NE(c, nullptr);
    std::vector<fmi2ValueReference> vr(kCount);
    std::vector<double> values(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The references run backwards: value i goes to reference 299 - i. So 0.0 reaches
        // reference 299 and 299.0 reaches reference 0.
        vr[static_cast<std::size_t>(i)] = static_cast<fmi2ValueReference>(kCount - 1 - i);
        values[static_cast<std::size_t>(i)] = i;
    }
    const std::size_t before = Script::calls().size();
    ASSERT_EQ(fmu().SetReal(c, vr.data(), vr.size(), values.data()), fmi2OK);
    const std::vector<std::string> calls = callsSince(before);
    // calls[0] is the bound query, so the sets occupy indices 1 through 300: one Java call per
    // value and no batching.
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCount) + 1);
    EXPECT_EQ(calls[1], "setReal(many, 299, 0.0)");
    EXPECT_EQ(calls[kCount], "setReal(many, 0, 299.0)");
    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

TEST_F(Arguments, StepSendsTimeStepAndAFreshInputArrayOfExactlyTheInputCount) {
    struct Case {
        const char* reals;
        const char* outputs;
        const char* inputs;
        const char* first;   // the array doStepModel receives at the first step
        const char* second;  // and at the next, after getData wrote (1.5, 2.5) at 0 and 1
    };
    // realValues[i] = i + 0.5 before the first step; the inputs start at 2 * nOut.
    const std::vector<Case> cases = {
        {"5", "2", "1", "[4.5]", "[4.5]"},
        {"8", "3", "2", "[6.5, 7.5]", "[6.5, 7.5]"},
        {"5", "2", "0", "[]", "[]"},
        {"6", "0", "6", "[0.5, 1.5, 2.5, 3.5, 4.5, 5.5]", "[1.5, 2.5, 2.5, 3.5, 4.5, 5.5]"},
    };
    // The last case has no outputs, so its inputs start at 0 and overlap the slots that getData
    // rewrites. The second array then shows 1.5 and 2.5 at the front, which proves the array is
    // rebuilt from current values at each step.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("nOut ") + k.outputs + ", nIn " + k.inputs);
        Script::reset();
        Script::putProp("number_of_reals", k.reals);
        Script::putProp("number_of_outputs", k.outputs);
        Script::putProp("number_of_inputs", k.inputs);
        fmi2Component c = instantiate("stepper");
        ASSERT_NE(c, nullptr);
        // Puts the instance straight into a state that accepts DoStep, skipping set-up and
        // initialisation.
        vt::test::setState(c, vt::fmi::modelStepComplete);
        const int n = std::stoi(k.reals);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(setReal(c, static_cast<fmi2ValueReference>(i), i + 0.5), fmi2OK);
        }
        const std::size_t before = Script::calls().size();
        ASSERT_EQ(fmu().DoStep(c, 2.5, 0.125, fmi2False), fmi2OK);
        // This step starts where the first ended: 2.5 + 0.125 = 2.625.
        ASSERT_EQ(fmu().DoStep(c, 2.625, 0.125, fmi2True), fmi2OK);
        const std::vector<std::string> calls = callsSince(before);
        // Each step makes four calls: the input and output count queries, doStepModel, then
        // getData. That places the two doStepModel calls at indices 2 and 6.
        ASSERT_EQ(calls.size(), 8u);
        EXPECT_EQ(calls[2], std::string("doStepModel(stepper, 2.5, 0.125, ") + k.first + ")");
        EXPECT_EQ(calls[6], std::string("doStepModel(stepper, 2.625, 0.125, ") + k.second + ")");
        fmu().FreeInstance(c);
    }
    expectNothingOutstanding();
}

}  // namespace
