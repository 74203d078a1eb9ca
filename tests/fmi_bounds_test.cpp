// Value-reference bounds of the real variables, through fmi2SetReal and
// fmi2GetReal on an instance backed by the scripted session class: the bound
// is the Java side's number_of_reals, compared as unsigned, and an end of 0
// or below refuses every reference.
#include <string>
#include <vector>

#include "library_fixture.h"
#include "support/jvm.h"
#include "vtfmu/facts.h"

namespace {

using namespace vt::test;
using namespace vt::test::library;

using vtfmu::kGuid;
// The instance name; it appears in the log messages and in the recorded Java calls, such as
// "setReal(bounds, 1, 2.5)".
constexpr const char* kName = "bounds";

// Every test starts with one instance that is instantiated and in initialization mode, with the
// log and trace records empty.
class RealBounds : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        Script::reset();  // number_of_reals 5
        callbacks_ = hostCallbacks();
        c_ = fmu().Instantiate(kName, fmi2CoSimulation, kGuid, "file:///r", &callbacks_, fmi2False,
                               fmi2False);
        // On failure, the logged texts show why Instantiate refused.
        ASSERT_NE(c_, nullptr) << testing::PrintToString(logRecorder().texts());
        ASSERT_EQ(fmu().EnterInitializationMode(c_), fmi2OK);
        // Clears what instantiation and initialization recorded, so each test sees only its own
        // calls.
        clearRecords();
    }
    void TearDown() override {
        // c_ stays null when Instantiate failed, and only a real instance is freed.
        if (c_ != nullptr) fmu().FreeInstance(c_);
        LibraryTest::TearDown();
    }

    // One refused reference: fmi2Error, modelError, the message, the line.
    void expectRefused(const char* name, fmi2Status result, fmi2ValueReference vr,
                       const std::string& end) {
        // A refusal must also move the instance to modelError.
        EXPECT_EQ(result, fmi2Error);
        EXPECT_EQ(stateOf(c_), static_cast<std::uint32_t>(vt::fmi::modelError));
        const std::vector<LogEntry> entries = logRecorder().entries();
        // Exactly one log entry is allowed, so a second message for the same reference fails the
        // test.
        ASSERT_EQ(entries.size(), 1u) << testing::PrintToString(logRecorder().texts());
        EXPECT_TRUE(isMessage(
            entries[0], fmi2Error, "logError", "%s: Illegal value reference %u.",
            std::string(name) + ": Illegal value reference " + std::to_string(vr) + ".", kName));
        // end is passed as text because it is the Java side's value as written, for example "-3";
        // vr is printed unsigned, so 0xFFFFFFFF shows as 4294967295.
        const std::string line =
            "    vrOutOfRange: return fmi2True. vr: " + std::to_string(vr) + ". end: " + end;
        EXPECT_EQ(countLines(traceCapture().texts(), line), 1u)
            << line << "\n"
            << testing::PrintToString(traceCapture().texts());
    }

    // Back to an admitting state after a refusal, with the record cleared.
    void recover() {
        // A refusal leaves modelError, where no further set or get is admitted; Reset and
        // EnterInitializationMode bring the instance back to initialization mode.
        ASSERT_EQ(fmu().Reset(c_), fmi2OK);
        ASSERT_EQ(fmu().EnterInitializationMode(c_), fmi2OK);
        clearRecords();
    }

    fmi2CallbackFunctions callbacks_{};
    fmi2Component c_ = nullptr;
};

TEST_F(RealBounds, ReferencesBelowEndAreAdmittedAndEndItselfIsNot) {
    // The five admitted references, 0 to 4, each take the value 10 + vr.
    for (fmi2ValueReference vr = 0; vr < 5; ++vr) {
        const fmi2Real value = 10.0 + vr;
        fmi2Real back = 0.0;
        EXPECT_EQ(fmu().SetReal(c_, &vr, 1, &value), fmi2OK) << vr;
        EXPECT_EQ(fmu().GetReal(c_, &vr, 1, &back), fmi2OK) << vr;
    }
    EXPECT_EQ(stateOf(c_), static_cast<std::uint32_t>(vt::fmi::modelInitializationMode));
    EXPECT_EQ(logRecorder().size(), 0u) << testing::PrintToString(logRecorder().texts());

    // 0x80000000 and 0xFFFFFFFF are negative when read as signed 32-bit numbers, which would pass
    // "vr < 5"; they are refused only because the comparison is unsigned.
    const fmi2ValueReference refused[] = {5u, 6u, 0x80000000u, 0xFFFFFFFFu};
    for (const fmi2ValueReference vr : refused) {
        SCOPED_TRACE(vr);
        const fmi2Real value = 1.0;
        // The expected end is "5" because SetUp reset number_of_reals to 5.
        expectRefused("fmi2SetReal", fmu().SetReal(c_, &vr, 1, &value), vr, "5");
        recover();
        fmi2Real out = -1.0;
        expectRefused("fmi2GetReal", fmu().GetReal(c_, &vr, 1, &out), vr, "5");
        EXPECT_EQ(out, -1.0) << "nothing is written for a refused reference";
        recover();
    }
}

TEST_F(RealBounds, EndOfZeroOrBelowRefusesEveryReference) {
    // With end 0 even reference 0 is out of range, and -3 shows that a negative end refuses
    // everything instead of wrapping to a large unsigned bound.
    for (const char* end : {"0", "-3"}) {
        SCOPED_TRACE(end);
        Script::putProp("number_of_reals", end);
        const fmi2ValueReference vr = 0;
        const fmi2Real value = 1.0;
        expectRefused("fmi2SetReal", fmu().SetReal(c_, &vr, 1, &value), vr, end);
        recover();
        fmi2Real out = 0.0;
        expectRefused("fmi2GetReal", fmu().GetReal(c_, &vr, 1, &out), vr, end);
        recover();
    }
    // Puts the property back to the value SetUp set.
    Script::putProp("number_of_reals", "5");
}

TEST_F(RealBounds, ReferencesHandledBeforeARefusedOneStand) {
    // Reference 7 sits between two valid ones, so the order of handling decides what is stored.
    const fmi2ValueReference vrs[] = {1, 7, 2};
    const fmi2Real values[] = {2.5, 3.5, 4.5};
    Script::reset();
    EXPECT_EQ(fmu().SetReal(c_, vrs, 3, values), fmi2Error);
    // Reference 1 was stored before 7 was refused, and reference 2 was never reached, so it keeps
    // 0.0.
    EXPECT_EQ(realsOf(c_).at(1), 2.5);
    EXPECT_EQ(realsOf(c_).at(2), 0.0);
    std::vector<std::string> setCalls;
    for (const std::string& call : Script::calls()) {
        if (call.rfind("setReal(", 0) == 0) setCalls.push_back(call);
    }
    // Only the first reference reached the Java side.
    EXPECT_EQ(setCalls, std::vector<std::string>{"setReal(bounds, 1, 2.5)"});
    EXPECT_EQ(logRecorder().countText("fmi2SetReal: Illegal value reference 7."), 1u);
}

TEST_F(RealBounds, SetRealLinesComposeIndexReferenceAndValue) {
    const fmi2ValueReference vrs[] = {4, 3, 0};
    const fmi2Real values[] = {123456789.0, 1e-07, 0.5};
    ASSERT_EQ(fmu().SetReal(c_, vrs, 3, values), fmi2OK);
    // The lines follow the array index i, not the reference, and the reals are formatted as %g, so
    // 123456789 shows as 1.23457e+08.
    EXPECT_TRUE(
        traceContainsInOrder({"i: 0. vr[i]: 4. value[i]:1.23457e+08",
                              "i: 1. vr[i]: 3. value[i]:1e-07", "i: 2. vr[i]: 0. value[i]:0.5"}));
}

TEST_F(RealBounds, GetRealLinesComposeTimeReferenceAndValue) {
    ASSERT_EQ(fmu().Reset(c_), fmi2OK);
    ASSERT_EQ(fmu().SetupExperiment(c_, fmi2False, 0.0, 0.5, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c_), fmi2OK);
    // Two outputs answer getData, so the trace reports outputs.size 2 and references 0 and 1 read
    // 123456789 and 1e-07.
    Script::answer("getData", "123456789,1e-07");
    const fmi2ValueReference input = 4;
    const fmi2Real value = 1.25;
    // Reference 4 is an input, and GetReal returns the value last set, 1.25.
    ASSERT_EQ(fmu().SetReal(c_, &input, 1, &value), fmi2OK);
    // Drops the lines SetReal wrote, so only GetReal's lines are checked.
    traceCapture().clear();
    const fmi2ValueReference vrs[] = {4, 0, 1};
    fmi2Real out[3] = {};
    ASSERT_EQ(fmu().GetReal(c_, vrs, 3, out), fmi2OK);
    // The time in each line is 0.5, the start time given to SetupExperiment.
    EXPECT_TRUE(traceContainsInOrder({"getoutputsfromveltra. outputs.size: 2",
                                      "getReal  time: 0.5  vr:4  value: 1.25",
                                      "getReal  time: 0.5  vr:0  value: 1.23457e+08",
                                      "getReal  time: 0.5  vr:1  value: 1e-07"}));
}

}  // namespace
