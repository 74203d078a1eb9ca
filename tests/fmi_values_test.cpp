// The eight value-access exports: empty calls, value-reference bounds, the
// states that admit them, partial failures and the refresh of dirty values.
#include <functional>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;

class ValueAccess : public SessionTest {};

// Calls all eight exports with nvr 0 and null arrays.
std::vector<fmi2Status> callAllEmpty(fmi2Component c) {
    const auto& f = fmu();
    // The eight results come back as the four getters then the four setters, each group ordered
    // Real, Integer, Boolean, String, so a mismatch at index i points at that export.
    return {f.GetReal(c, nullptr, 0, nullptr),    f.GetInteger(c, nullptr, 0, nullptr),
            f.GetBoolean(c, nullptr, 0, nullptr), f.GetString(c, nullptr, 0, nullptr),
            f.SetReal(c, nullptr, 0, nullptr),    f.SetInteger(c, nullptr, 0, nullptr),
            f.SetBoolean(c, nullptr, 0, nullptr), f.SetString(c, nullptr, 0, nullptr)};
}

// The same eight empty calls run twice, once with the dirty flag set and once with it clear, to
// show that nvr 0 changes neither the state nor the flag.
TEST_F(ValueAccess, EmptyCallsSucceedAndLeaveTheDirtyFlag) {
    // Only the four setters log their call with nvr = 0, and the empty getters log nothing, so the
    // expected log is exactly these four lines in setter order.
    const std::vector<std::string> setterLogs = {
        line(fmi2OK, "logFmiCall", "inst", "fmi2SetReal: nvr = %d", "fmi2SetReal: nvr = 0"),
        line(fmi2OK, "logFmiCall", "inst", "fmi2SetInteger: nvr = %d", "fmi2SetInteger: nvr = 0"),
        line(fmi2OK, "logFmiCall", "inst", "fmi2SetBoolean: nvr = %d", "fmi2SetBoolean: nvr = 0"),
        line(fmi2OK, "logFmiCall", "inst", "fmi2SetString: nvr = %d", "fmi2SetString: nvr = 0"),
    };
    // Dirty right after instantiation; clean after initialisation.
    for (const std::uint32_t state : {modelInitializationMode, modelStepComplete}) {
        SCOPED_TRACE(state == modelInitializationMode ? "values dirty" : "values clean");
        fmi2Component c = instanceIn(state, "inst", fmi2True);
        ASSERT_NE(c, nullptr);
        // The flag is captured before the calls so the check after them compares against whichever
        // value this state started with.
        const fmi2Boolean dirty = valuesDirtyOf(c);
        EXPECT_EQ(dirty, state == modelInitializationMode ? fmi2True : fmi2False);
        // mark.since() yields the scripted calls recorded after this point, so calls made while
        // building the instance are excluded.
        const CallMark mark;

        EXPECT_EQ(callAllEmpty(c), std::vector<fmi2Status>(8, fmi2OK));
        EXPECT_EQ(valuesDirtyOf(c), dirty);
        EXPECT_EQ(stateOf(c), state);
        EXPECT_EQ(loggedLines(), setterLogs);
        // Exactly two number_of_reals lookups are expected for all eight empty calls, and no other
        // scripted call such as getData.
        EXPECT_EQ(mark.since(), (std::vector<std::string>{"getProp(inst, number_of_reals)",
                                                          "getProp(inst, number_of_reals)"}));
        // The absence of calculateValues shows that an empty GetReal does not refresh values, even
        // in the dirty pass.
        EXPECT_FALSE(traceHasLine("calculateValues"));
        // The setters still enter and leave their loop for nvr 0, so the loop trace lines fall
        // between the Boolean and String setters.
        EXPECT_TRUE(traceContainsInOrder(
            {"fmi2SetBoolean", "for loop...", "for loop DONE", "fmi2SetString"}));
        release(c);
    }
}

// One row per export: its name, used to build the expected log text, and a wrapper that calls it
// with a single reference.
struct Access {
    const char* name;
    std::function<fmi2Status(fmi2Component, fmi2ValueReference)> call;
};

// In modelStepComplete the Integer, Boolean and String exports refuse both tried references, leave
// the caller's variables alone and make no scripted call.
TEST_F(ValueAccess, NonRealExportsRefuseEveryReference) {
    const auto& f = fmu();
    // The sentinels 77 and "untouched" are checked after every row has run, proving that no
    // refused call wrote through its pointer.
    fmi2Integer integer = 77;
    fmi2Boolean boolean = 77;
    fmi2String text = "untouched";
    // Each lambda captures f and the three variables by reference and passes the address of its
    // own vr parameter with a count of 1.
    const std::vector<Access> rows = {
        {"fmi2GetInteger",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.GetInteger(c, &vr, 1, &integer); }},
        {"fmi2GetBoolean",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.GetBoolean(c, &vr, 1, &boolean); }},
        {"fmi2GetString",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.GetString(c, &vr, 1, &text); }},
        {"fmi2SetInteger",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.SetInteger(c, &vr, 1, &integer); }},
        {"fmi2SetBoolean",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.SetBoolean(c, &vr, 1, &boolean); }},
        {"fmi2SetString",
         [&](fmi2Component c, fmi2ValueReference vr) { return f.SetString(c, &vr, 1, &text); }},
    };
    for (const Access& row : rows) {
        // Both 0 and 3 are refused, so the refusal does not depend on which reference is asked
        // for.
        for (const fmi2ValueReference vr : {0u, 3u}) {
            SCOPED_TRACE(std::string(row.name) + " vr " + std::to_string(vr));
            // A fresh instance is needed for each call because a refusal leaves the instance in
            // modelError.
            fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
            ASSERT_NE(c, nullptr);
            const CallMark mark;
            EXPECT_EQ(row.call(c, vr), fmi2Error);
            EXPECT_EQ(stateOf(c), modelError);
            EXPECT_EQ(valuesDirtyOf(c), fmi2False);
            const std::string refusal = errorLine(
                "inst", "%s: Illegal value reference %u.",
                std::string(row.name) + ": Illegal value reference " + std::to_string(vr) + ".");
            const std::string name(row.name);
            // rfind with position 0 is a prefix test: setters log their nvr line before the
            // refusal, while getters log only the refusal.
            if (name.rfind("fmi2Set", 0) == 0) {
                EXPECT_EQ(loggedLines(),
                          (std::vector<std::string>{line(fmi2OK, "logFmiCall", "inst",
                                                         name + ": nvr = %d", name + ": nvr = 1"),
                                                    refusal}));
            } else {
                EXPECT_EQ(loggedLines(), (std::vector<std::string>{refusal}));
            }
            // No scripted call at all, not even the number_of_reals lookup that the Real exports
            // make.
            EXPECT_TRUE(mark.since().empty()) << ::testing::PrintToString(mark.since());
            release(c);
            // Clearing the log keeps each row's loggedLines() limited to its own lines.
            logRecorder().clear();
        }
    }
    EXPECT_EQ(integer, 77);
    EXPECT_EQ(boolean, 77);
    EXPECT_STREQ(text, "untouched");
}

// With number_of_reals 10 the valid references are 0 to 9: 9 is accepted, 10 is refused, and so is
// 0x80000000 (2147483648), the first value with its top bit set.
TEST_F(ValueAccess, RealReferencesAreBoundByNumberOfReals) {
    struct Row {
        const char* label;
        bool set;
        fmi2ValueReference vr;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"get last", false, 9, true},
        {"get one past", false, 10, false},
        {"get 2^31", false, 0x80000000u, false},
        {"set last", true, 9, true},
        {"set one past", true, 10, false},
        {"set 2^31", true, 0x80000000u, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Resetting the script and setting the count before instantiation builds each instance
        // with ten reals, which the assertion below checks.
        Script::reset();
        Script::putProp("number_of_reals", "10");
        fmi2Component c = instanceIn(modelStepComplete);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(realCountOf(c), 10);
        const CallMark mark;
        // 6.25 is the input for a set and a sentinel for a get: a refused get leaves it unchanged,
        // and an accepted get of reference 9 overwrites it with 0.0.
        double value = 6.25;
        const fmi2Status status =
            row.set ? fmu().SetReal(c, &row.vr, 1, &value) : fmu().GetReal(c, &row.vr, 1, &value);
        const char* name = row.set ? "fmi2SetReal" : "fmi2GetReal";
        // Every row makes exactly one number_of_reals lookup, and only an accepted set adds a
        // setReal call carrying its reference and value.
        std::vector<std::string> calls = {"getProp(inst, number_of_reals)"};
        if (row.accepted) {
            EXPECT_EQ(status, fmi2OK);
            EXPECT_EQ(stateOf(c), modelStepComplete);
            // Accepted calls on this instance leave the log empty.
            EXPECT_TRUE(logRecorder().entries().empty()) << ::testing::PrintToString(loggedLines());
            if (row.set) {
                EXPECT_EQ(realsOf(c).at(9), 6.25);
                calls.push_back("setReal(inst, 9, 6.25)");
            } else {
                EXPECT_EQ(value, 0.0);
            }
        } else {
            EXPECT_EQ(status, fmi2Error);
            EXPECT_EQ(stateOf(c), modelError);
            EXPECT_EQ(loggedLines(), (std::vector<std::string>{errorLine(
                                         "inst", "%s: Illegal value reference %u.",
                                         std::string(name) + ": Illegal value reference " +
                                             std::to_string(row.vr) + ".")}));
            EXPECT_EQ(value, 6.25);
        }
        EXPECT_EQ(mark.since(), calls);
        release(c);
        logRecorder().clear();
    }
}

// Setting is admitted in modelInstantiated but reading is not; in modelError the reverse holds.
TEST_F(ValueAccess, StatesThatAdmitRealAccess) {
    const fmi2ValueReference input = 4;
    double value = 3.0;

    // Before initialisation values may be set but not read.
    fmi2Component c = instanceIn(modelInstantiated);
    ASSERT_NE(c, nullptr);
    const CallMark mark;
    EXPECT_EQ(fmu().SetReal(c, &input, 1, &value), fmi2OK);
    EXPECT_EQ(stateOf(c), modelInstantiated);
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"getProp(inst, number_of_reals)",
                                                      "setReal(inst, 4, 3.0)"}));
    double read = -1.0;
    // The refused read leaves read at -1 and logs a call-sequence message rather than a reference
    // message.
    EXPECT_EQ(fmu().GetReal(c, &input, 1, &read), fmi2Error);
    EXPECT_EQ(read, -1.0);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine("inst", "%s: Illegal call sequence.",
                                                  "fmi2GetReal: Illegal call sequence.")}));
    release(c);
    logRecorder().clear();

    // In modelError the stored values are still answered.
    Script::answer("getData", "1.5,2.5");
    c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().SetReal(c, &input, 1, &value), fmi2OK);
    // The failing CancelStep serves only to bring the instance into modelError.
    ASSERT_EQ(fmu().CancelStep(c), fmi2Error);
    ASSERT_EQ(stateOf(c), modelError);
    const fmi2ValueReference all[5] = {0, 1, 2, 3, 4};
    double values[5] = {};
    EXPECT_EQ(fmu().GetReal(c, all, 5, values), fmi2OK);
    EXPECT_EQ(std::vector<double>(values, values + 5),
              (std::vector<double>{1.5, 2.5, 1.5, 2.5, 3.0}));
    EXPECT_EQ(stateOf(c), modelError);
    // ... while setting is out of sequence there.
    EXPECT_EQ(fmu().SetReal(c, &input, 1, &value), fmi2Error);
}

// For references {4, 3, 5}, 4 and 3 are stored and 5 is refused. The earlier writes are not
// undone, yet the dirty flag stays false even though a successful SetReal sets it.
TEST_F(ValueAccess, PartialSetKeepsWhatCameBeforeTheRefusedReference) {
    fmi2Component c = instanceIn(modelStepComplete, "inst", fmi2True);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(valuesDirtyOf(c), fmi2False);
    const CallMark mark;
    const fmi2ValueReference vr[3] = {4, 3, 5};
    const double values[3] = {1.25, -2.5, 9.0};
    EXPECT_EQ(fmu().SetReal(c, vr, 3, values), fmi2Error);
    EXPECT_EQ(realsOf(c).at(4), 1.25);
    EXPECT_EQ(realsOf(c).at(3), -2.5);
    EXPECT_EQ(valuesDirtyOf(c), fmi2False);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(mark.since(),
              (std::vector<std::string>{"getProp(inst, number_of_reals)", "setReal(inst, 4, 1.25)",
                                        "setReal(inst, 3, -2.5)"}));
    // The expected log has the nvr line first, then one line per stored value formatted with
    // %.16g, then the refusal for reference 5.
    EXPECT_EQ(
        loggedLines(),
        (std::vector<std::string>{
            line(fmi2OK, "logFmiCall", "inst", "fmi2SetReal: nvr = %d", "fmi2SetReal: nvr = 3"),
            line(fmi2OK, "logFmiCall", "inst", "fmi2SetReal: #r%d# = %.16g",
                 "fmi2SetReal: #r4# = 1.25"),
            line(fmi2OK, "logFmiCall", "inst", "fmi2SetReal: #r%d# = %.16g",
                 "fmi2SetReal: #r3# = -2.5"),
            errorLine("inst", "%s: Illegal value reference %u.",
                      "fmi2SetReal: Illegal value reference 5."),
        }));
    EXPECT_TRUE(
        traceContainsInOrder({"i: 0. vr[i]: 4. value[i]:1.25", "i: 1. vr[i]: 3. value[i]:-2.5"}));
}

TEST_F(ValueAccess, DirtyValuesAreRefreshedOnceBeforeTheyAreRead) {
    Script::answer("getData", "1.5,2.5");
    fmi2Component c = instanceIn(modelInitializationMode);
    ASSERT_NE(c, nullptr);
    const fmi2ValueReference vr[4] = {0, 1, 2, 3};
    double values[4] = {};

    // In initialisation mode the outputs are fetched first.
    CallMark mark;
    ASSERT_EQ(fmu().GetReal(c, vr, 4, values), fmi2OK);
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{1.5, 2.5, 1.5, 2.5}));
    EXPECT_EQ(mark.since(),
              (std::vector<std::string>{"getData(inst)", "getProp(inst, number_of_outputs)",
                                        "getProp(inst, number_of_reals)"}));
    EXPECT_TRUE(traceContainsInOrder({"fmi2GetReal", "calculateValues", "modelInitializationMode",
                                      "getoutputsfromveltra", "return fmi2OK"}));
    EXPECT_EQ(valuesDirtyOf(c), fmi2False);

    // A second read with a new getData answer still returns the old values and skips
    // calculateValues, because the values are clean.
    traceCapture().clear();
    mark = CallMark();
    Script::answer("getData", "8.0,9.0");
    ASSERT_EQ(fmu().GetReal(c, vr, 4, values), fmi2OK);
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{1.5, 2.5, 1.5, 2.5}));
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"getProp(inst, number_of_reals)"}));
    EXPECT_FALSE(traceHasLine("calculateValues"));

    // After a step the copy block follows the new outputs once, without
    // fetching them again.
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2False), fmi2OK);
    traceCapture().clear();
    mark = CallMark();
    // 8.0 and 9.0 appear without any getData call after the mark, so they were fetched before this
    // read, which only copies them through calculateValues.
    ASSERT_EQ(fmu().GetReal(c, vr, 4, values), fmi2OK);
    EXPECT_EQ(std::vector<double>(values, values + 4), (std::vector<double>{8.0, 9.0, 8.0, 9.0}));
    EXPECT_EQ(mark.since(), (std::vector<std::string>{"getProp(inst, number_of_outputs)",
                                                      "getProp(inst, number_of_reals)"}));
    EXPECT_TRUE(traceHasLine("calculateValues"));
    EXPECT_FALSE(traceHasLine("modelInitializationMode"));
    traceCapture().clear();
    // Once copied, the values are clean again, so a repeated read skips calculateValues.
    ASSERT_EQ(fmu().GetReal(c, vr, 4, values), fmi2OK);
    EXPECT_FALSE(traceHasLine("calculateValues"));

    // A setter makes them dirty again.
    const fmi2ValueReference input = 4;
    const double force = 1.0;
    // A successful setter marks the values dirty, and the next read, even of a single reference,
    // refreshes them.
    ASSERT_EQ(fmu().SetReal(c, &input, 1, &force), fmi2OK);
    EXPECT_EQ(valuesDirtyOf(c), fmi2True);
    traceCapture().clear();
    ASSERT_EQ(fmu().GetReal(c, vr, 1, values), fmi2OK);
    EXPECT_TRUE(traceHasLine("calculateValues"));
}

// The instance is built with 5 reals and the looked-up count is raised to 1000 afterwards.
// Reference 4 still works, and the trace notes the mismatch.
TEST_F(ValueAccess, LargerCountFromJavaNeverReachesPastTheArray) {
    fmi2Component c = instanceIn(modelStepComplete);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(realCountOf(c), 5);
    Script::putProp("number_of_reals", "1000");

    const fmi2ValueReference inside = 4;
    double value = 0.5;
    EXPECT_EQ(fmu().SetReal(c, &inside, 1, &value), fmi2OK);
    EXPECT_EQ(fmu().GetReal(c, &inside, 1, &value), fmi2OK);
    EXPECT_EQ(value, 0.5);
    EXPECT_TRUE(traceHasLine("number_of_reals 1000 above the array's 5"));

    for (const bool set : {false, true}) {
        SCOPED_TRACE(set ? "fmi2SetReal" : "fmi2GetReal");
        logRecorder().clear();
        // The count is 5 when d is made and 1000 afterwards, so reference 999 passes the looked-up
        // count but lies past d's array of 5.
        Script::putProp("number_of_reals", "5");
        fmi2Component d = instanceIn(modelStepComplete, "d");
        ASSERT_NE(d, nullptr);
        Script::putProp("number_of_reals", "1000");
        const fmi2ValueReference past = 999;
        const CallMark mark;
        EXPECT_EQ(set ? fmu().SetReal(d, &past, 1, &value) : fmu().GetReal(d, &past, 1, &value),
                  fmi2Error);
        EXPECT_EQ(stateOf(d), modelError);
        const std::string name = set ? "fmi2SetReal" : "fmi2GetReal";
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{errorLine("d", "%s: Illegal value reference %u.",
                                                      name + ": Illegal value reference 999.")}));
        // Only the lookup is recorded, so no setReal reached the script for reference 999.
        EXPECT_EQ(mark.since(), (std::vector<std::string>{"getProp(d, number_of_reals)"}));
        release(d);
    }
}

// Counts of 0, -2 and the unparsable "none" each refuse reference 0 before anything is written to
// values[0].
TEST_F(ValueAccess, NoRealsRefusesTheFirstReference) {
    for (const char* count : {"0", "-2", "none"}) {
        SCOPED_TRACE(std::string("number_of_reals ") + count);
        Script::reset();
        logRecorder().clear();
        fmi2Component c = instanceIn(modelStepComplete);
        ASSERT_NE(c, nullptr);
        // The count changes only after instantiation, so the instance keeps the array it was built
        // with and only the lookup differs.
        Script::putProp("number_of_reals", count);
        const fmi2ValueReference vr[2] = {0, 1};
        double values[2] = {-1.0, -1.0};
        EXPECT_EQ(fmu().GetReal(c, vr, 2, values), fmi2Error);
        EXPECT_EQ(values[0], -1.0);
        EXPECT_EQ(stateOf(c), modelError);
        EXPECT_EQ(loggedLines(),
                  (std::vector<std::string>{errorLine("inst", "%s: Illegal value reference %u.",
                                                      "fmi2GetReal: Illegal value reference 0.")}));
        release(c);
    }
    // An instance made without reals refuses every reference as well.
    Script::reset();
    Script::putProp("number_of_reals", "0");
    logRecorder().clear();
    fmi2Component empty = instanceIn(modelStepComplete, "empty");
    ASSERT_NE(empty, nullptr);
    const fmi2ValueReference vr = 0;
    double value = -1.0;
    EXPECT_EQ(fmu().GetReal(empty, &vr, 1, &value), fmi2Error);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(stateOf(empty), modelError);
}

}  // namespace
