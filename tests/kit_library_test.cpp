// The Java model kit driven through the real library, as a host drives an FMU
// packaged with vtfmu-pack --model-class: parameters and output start values
// reach the model, tunable parameters change between steps, inputs the host
// never sets keep their start values, refusals reach the host's log with
// their reason, and fmi2Reset starts the model over.
//
// The model is the kit tests' Recorder, a first-order lag: outputs y
// (settable start 0.25) and ku = K u, input u (start 1), parameters T (fixed,
// 2) and K (tunable, 1). Value references: y 0, ku 1, y_copy 2, ku_copy 3,
// u 4, T 5, K 6.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "session_fixture.h"

namespace {

using namespace vt::test;
using namespace vt::test::session;
namespace fs = std::filesystem;

constexpr fmi2ValueReference kY = 0, kKu = 1, kU = 4, kT = 5, kK = 6;

// The lag's y after a step of h (exact for a constant input).
double lag(double y, double u, double k, double tc, double h) {
    const double ku = k * u;
    return ku + (y - ku) * std::exp(-h / tc);
}

class KitThroughLibrary : public SessionTest {
protected:
    // As SessionTest's, without the scripted class's reset: the kit's session is on the class path.
    void SetUp() override {
        logRecorder().clear();
        countingAllocator().reset();
        traceCapture().clear();
        callbacks_ = hostCallbacks();
        outstandingBefore_ = countingAllocator().outstanding();
    }

    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "vtfmu-kit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::ofstream(fs::path(folder_) / "vtfmu-model.properties")
            << "model.class=com.veltra.vovazadivu.tests.KitModels$Recorder\n"
               "model.variables=y,ku,u,T,K\n";
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    fmi2Component kitInstance(const char* name) {
        const std::string location = "file://" + folder_;
        fmi2Component c = fmu().Instantiate(name, fmi2CoSimulation, kGuid, location.c_str(),
                                            &callbacks_, fmi2False, fmi2False);
        EXPECT_NE(c, nullptr) << ::testing::PrintToString(loggedLines());
        if (c != nullptr) live_.push_back(c);
        return c;
    }

    void set(fmi2Component c, fmi2ValueReference vr, double value) {
        EXPECT_EQ(fmu().SetReal(c, &vr, 1, &value), fmi2OK);
    }

    double get(fmi2Component c, fmi2ValueReference vr) {
        double value = NAN;
        EXPECT_EQ(fmu().GetReal(c, &vr, 1, &value), fmi2OK);
        return value;
    }

    void initialise(fmi2Component c, double start, double stop) {
        ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0, start, fmi2True, stop), fmi2OK)
            << ::testing::PrintToString(loggedLines());
        ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK) << ::testing::PrintToString(loggedLines());
    }

    static std::string folder_;
};

std::string KitThroughLibrary::folder_;

TEST_F(KitThroughLibrary, ParametersStartValuesAndTunableChangesReachTheModel) {
    fmi2Component c = kitInstance("a");
    ASSERT_NE(c, nullptr);
    set(c, kT, 4.0);
    set(c, kK, 3.0);
    set(c, kY, 0.75);
    initialise(c, 1.0, 3.0);
    // The host set y's start and the parameters; u keeps its start value 1.
    const fmi2ValueReference all[] = {0, 1, 2, 3, 4, 5, 6};
    double values[7] = {};
    ASSERT_EQ(fmu().GetReal(c, all, 7, values), fmi2OK);
    EXPECT_EQ(std::vector<double>(values, values + 7), (std::vector<double>{0.75, 3, 0.75, 3, 1, 4, 3}));

    double y = 0.75;
    ASSERT_EQ(fmu().DoStep(c, 1.0, 0.5, fmi2True), fmi2OK) << ::testing::PrintToString(loggedLines());
    y = lag(y, 1.0, 3.0, 4.0, 0.5);  // the input's start value, never set by the host
    EXPECT_EQ(get(c, kY), y);
    set(c, kU, -2.0);
    set(c, kK, 0.5);  // tunable: between steps
    ASSERT_EQ(fmu().DoStep(c, 1.5, 0.5, fmi2True), fmi2OK) << ::testing::PrintToString(loggedLines());
    y = lag(y, -2.0, 0.5, 4.0, 0.5);
    EXPECT_EQ(get(c, kY), y);
    EXPECT_EQ(get(c, kKu), -1.0);
    EXPECT_EQ(get(c, kK), 0.5);
}

TEST_F(KitThroughLibrary, RefusalsReachTheHostLogWithTheirReason) {
    fmi2Component c = kitInstance("b");
    ASSERT_NE(c, nullptr);
    initialise(c, 0.0, 10.0);
    logRecorder().clear();
    set(c, kT, 9.0);  // fixed: refused at the next step
    EXPECT_EQ(fmu().DoStep(c, 0.0, 0.5, fmi2True), fmi2Error);
    EXPECT_EQ(stateOf(c), modelError);
    EXPECT_EQ(loggedLines(),
              (std::vector<std::string>{errorLine(
                  "b", "Error: %s",
                  "Error: doStepModel 'b': fixed parameter 'T' was set to 9.0 after initialisation; it can "
                  "only be set before fmi2ExitInitializationMode (declare it Variability.TUNABLE to "
                  "change it during the run)")}));

    fmi2Component d = kitInstance("c");
    ASSERT_NE(d, nullptr);
    set(d, kT, 0.0);
    ASSERT_EQ(fmu().SetupExperiment(d, fmi2False, 0, 0.0, fmi2False, 0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(d), fmi2OK);
    logRecorder().clear();
    EXPECT_EQ(fmu().ExitInitializationMode(d), fmi2Error);
    ASSERT_EQ(logRecorder().size(), 1u) << ::testing::PrintToString(loggedLines());
    EXPECT_EQ(logRecorder().entries()[0].text,
              "doInitializeModel 'c': time constant T = 0.0 must be positive");
}

TEST_F(KitThroughLibrary, ResetStartsTheModelOverAsAFreshInstance) {
    auto run = [&](fmi2Component c) {
        set(c, kT, 1.5);
        set(c, kY, -1.0);
        initialise(c, 0.0, 2.0);
        std::vector<double> ys;
        for (int k = 0; k < 4; ++k) {
            set(c, kU, 1.0 + k);
            EXPECT_EQ(fmu().DoStep(c, 0.5 * k, 0.5, fmi2True), fmi2OK)
                << ::testing::PrintToString(loggedLines());
            ys.push_back(get(c, kY));
        }
        return ys;
    };
    fmi2Component c = kitInstance("r");
    ASSERT_NE(c, nullptr);
    const std::vector<double> first = run(c);
    ASSERT_EQ(fmu().Terminate(c), fmi2OK);
    ASSERT_EQ(fmu().Reset(c), fmi2OK);
    const std::vector<double> again = run(c);
    // Reset straight from stepping, without fmi2Terminate.
    ASSERT_EQ(fmu().Reset(c), fmi2OK);
    const std::vector<double> third = run(c);
    fmi2Component fresh = kitInstance("fresh");
    ASSERT_NE(fresh, nullptr);
    const std::vector<double> reference = run(fresh);
    EXPECT_EQ(first, reference);
    EXPECT_EQ(again, reference);
    EXPECT_EQ(third, reference);
    double y = -1.0;
    for (int k = 0; k < 4; ++k) {
        y = lag(y, 1.0 + k, 1.0, 1.5, 0.5);
        EXPECT_EQ(reference[static_cast<std::size_t>(k)], y) << "step " << k;
    }
}

}  // namespace
