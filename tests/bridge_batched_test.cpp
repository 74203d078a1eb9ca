// A kit model through the batched contract (one Java call per step and per
// fmi2SetReal) and through the plain session protocol gives the same run,
// bit for bit: values, statuses and messages, over a scripted run with
// parameters, settable start values, tuning, refusals and resets. Each
// variant is a self-contained FMU of its own (its own copy of the library and
// its own class loader) in one host VM: the kit's session class, and a
// session class over the same kit that offers only the plain protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge_fmu_folder.h"
#include "bridge_host.h"
#include "process.h"
#include "support/jvm.h"

namespace {

namespace fs = std::filesystem;
using namespace vt::test;
using namespace vt::test::bridge;
using vt::test::own::copyFmu;
using vt::test::own::LoadedFmu;
using vt::tools_test::TempDir;

std::string requiredEnv(const char* name) { return vt::tools_test::requiredEnvironment(name); }

using Assignment = std::pair<fmi2ValueReference, double>;

// A model as the script drives it.
struct ModelScript {
    const char* label;
    const char* modelClass;
    const char* variables;
    bool kitTestModels;  // the class is in the kit tests' jar
    fmi2ValueReference reals;
    std::vector<Assignment> starts;  // parameters and output start values
    fmi2ValueReference input;
    Assignment tuned;                // a tunable parameter changed mid-run
};

const ModelScript kDemo{"demo", "com.veltra.vovazadivu.demo.MsdModel",
                        "position,velocity,force,mass,stiffness,damping", false, 8,
                        {{5, 2.0}, {6, 3.0}, {0, 0.5}, {1, -0.25}}, 4, {7, 0.7}};
const ModelScript kRecorder{"recorder", "com.veltra.vovazadivu.tests.KitModels$Recorder",
                            "y,ku,u,T,K", true, 7, {{5, 1.5}, {0, 0.75}}, 4, {6, 2.5}};

// Everything a host sees of a run.
struct RunRecord {
    std::vector<int> statuses;
    std::vector<std::uint64_t> values;  // the bits of every value read
    std::vector<std::string> messages;
};

class ScriptedRun {
public:
    ScriptedRun(LoadedFmu& fmu, const ModelScript& model) : fmu_(fmu), model_(model) {}

    RunRecord play() {
        logRecorder().clear();
        c_ = fmu_.instantiate("run");
        EXPECT_NE(c_, nullptr) << ::testing::PrintToString(logRecorder().texts());
        if (c_ == nullptr) return {};
        start(1.0);
        steps(0.0, 30);
        // Two values in one call, the second out of range: the first still reaches the model.
        set({{model_.input, 4.0}, {999, 1.0}});
        status(fmu_.Reset(c_));
        // A value the model refuses is held until initialisation, which fails with it.
        set({{model_.input, 1.0}, {2, 5.0}});
        status(fmu_.SetupExperiment(c_, fmi2False, 0, 0.0, fmi2True, 10.0));
        status(fmu_.EnterInitializationMode(c_));
        status(fmu_.ExitInitializationMode(c_));
        status(fmu_.Reset(c_));
        start(1.5);
        steps(0.0, 20);
        // A step from the wrong time is the model's refusal.
        status(fmu_.DoStep(c_, 7.0, 0.05, fmi2True));
        fmu_.FreeInstance(c_);
        record_.messages = logRecorder().texts();
        return record_;
    }

private:
    void status(fmi2Status s) { record_.statuses.push_back(static_cast<int>(s)); }

    void set(const std::vector<Assignment>& values) {
        std::vector<fmi2ValueReference> vrs;
        std::vector<double> numbers;
        for (const auto& [vr, value] : values) {
            vrs.push_back(vr);
            numbers.push_back(value);
        }
        status(fmu_.SetReal(c_, vrs.data(), vrs.size(), numbers.data()));
    }

    void readAll() {
        std::vector<fmi2ValueReference> vrs(model_.reals);
        for (fmi2ValueReference vr = 0; vr < model_.reals; ++vr) vrs[vr] = vr;
        std::vector<double> values(model_.reals, NAN);
        status(fmu_.GetReal(c_, vrs.data(), vrs.size(), values.data()));
        for (double v : values) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            record_.values.push_back(bits);
        }
    }

    void start(double scale) {
        std::vector<Assignment> starts = model_.starts;
        for (auto& assignment : starts) assignment.second *= scale;
        set(starts);
        status(fmu_.SetupExperiment(c_, fmi2False, 0, 0.0, fmi2True, 10.0));
        status(fmu_.EnterInitializationMode(c_));
        readAll();
        status(fmu_.ExitInitializationMode(c_));
        readAll();
    }

    void steps(double t, int count) {
        const double h = 0.05;
        for (int k = 0; k < count; ++k, t += h) {
            set({{model_.input, std::sin(0.3 * k)}});
            if (k == count / 2) set({model_.tuned});
            status(fmu_.DoStep(c_, t, h, fmi2True));
            readAll();
        }
    }

    LoadedFmu& fmu_;
    const ModelScript& model_;
    fmi2Component c_ = nullptr;
    RunRecord record_;
};

std::size_t traceLinesStartingWith(const char* prefix) {
    std::size_t count = 0;
    for (const std::string& line : traceCapture().texts()) count += line.rfind(prefix, 0) == 0;
    return count;
}

class BatchedAndPlain : public RecorderTest {
protected:
    // The demo FMU as packaged, its model and jars changed as the variant needs.
    fs::path variant(const ModelScript& model, bool batched) {
        const fs::path folder = copyFmu(dir_, requiredEnv("VTFMU_OWN_VM_DEMO"),
                                        std::string(model.label) + (batched ? "-batched" : "-plain"), "");
        const fs::path resources = folder / "resources";
        if (!batched) {
            fs::remove(resources / "vtfmu-kit.jar");
            fs::copy_file(requiredEnv("VTFMU_KIT_PLAIN_JAR"), resources / "vtfmu-kit-plain.jar");
        }
        if (model.kitTestModels) {
            fs::copy_file(requiredEnv("VTFMU_KIT_TEST_MODELS_JAR"), resources / "kit-test-models.jar");
        }
        std::ofstream(resources / "vtfmu-model.properties", std::ios::trunc)
            << "model.class=" << model.modelClass << "\nmodel.variables=" << model.variables << "\n";
        return folder;
    }

    TempDir dir_;
};

TEST_F(BatchedAndPlain, GiveTheSameRunBitForBit) {
    for (const ModelScript* model : {&kDemo, &kRecorder}) {
        SCOPED_TRACE(model->label);
        LoadedFmu batchedFmu(variant(*model, true));
        LoadedFmu plainFmu(variant(*model, false));

        traceCapture().clear();
        const RunRecord batched = ScriptedRun(batchedFmu, *model).play();
        EXPECT_EQ(traceLinesStartingWith("j_stepModel..."), 0u);
        EXPECT_EQ(traceLinesStartingWith("j_getData"), 2u);  // the two fetches in initialisation mode
        EXPECT_EQ(traceLinesStartingWith("j_doStepBatched..."), 51u);

        traceCapture().clear();
        const RunRecord plain = ScriptedRun(plainFmu, *model).play();
        EXPECT_EQ(traceLinesStartingWith("j_doStepBatched..."), 0u);
        EXPECT_EQ(traceLinesStartingWith("j_stepModel..."), 51u);

        ASSERT_FALSE(batched.values.empty());
        EXPECT_EQ(batched.statuses, plain.statuses);
        EXPECT_EQ(batched.values, plain.values);
        EXPECT_EQ(batched.messages, plain.messages);
        // The refusals reached the host with the model's words.
        EXPECT_EQ(std::count(batched.statuses.begin(), batched.statuses.end(), fmi2Error), 3);
        EXPECT_EQ(batched.messages.size(), 3u) << ::testing::PrintToString(batched.messages);
    }
    expectNothingOutstanding();
}

// Values set again and again without a step are held only up to a bound,
// and the Java side still sees every one of them in order: a tunable
// parameter set 70,000 times, then a step, as on the plain path.
TEST_F(BatchedAndPlain, ValuesSetWithoutEndBetweenStepsStayBoundedAndInOrder) {
    RunRecord runs[2];
    traceCapture().clear();
    for (const bool batched : {true, false}) {
        LoadedFmu fmu(variant(kRecorder, batched));
        fmi2Component c = fmu.instantiate("many");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(fmu.SetupExperiment(c, fmi2False, 0, 0.0, fmi2False, 0.0), fmi2OK);
        ASSERT_EQ(fmu.EnterInitializationMode(c), fmi2OK);
        ASSERT_EQ(fmu.ExitInitializationMode(c), fmi2OK);
        const fmi2ValueReference gain = kRecorder.tuned.first, input = kRecorder.input;
        const double one = 1.0;
        ASSERT_EQ(fmu.SetReal(c, &input, 1, &one), fmi2OK);
        for (int k = 0; k < 70000; ++k) {
            const double value = 1.0 + k * 1e-5;
            ASSERT_EQ(fmu.SetReal(c, &gain, 1, &value), fmi2OK);
        }
        RunRecord& record = runs[batched ? 0 : 1];
        record.statuses.push_back(fmu.DoStep(c, 0.0, 0.1, fmi2True));
        const fmi2ValueReference outputs[] = {0, 1};
        double values[2] = {NAN, NAN};
        record.statuses.push_back(fmu.GetReal(c, outputs, 2, values));
        for (double v : values) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            record.values.push_back(bits);
        }
        fmu.FreeInstance(c);
    }
    EXPECT_EQ(traceLinesStartingWith("held values sent early: 65536"), 1u);
    EXPECT_EQ(runs[0].statuses, (std::vector<int>{fmi2OK, fmi2OK}));
    EXPECT_EQ(runs[0].statuses, runs[1].statuses);
    EXPECT_EQ(runs[0].values, runs[1].values);
    expectNothingOutstanding();
}

// One host thread's runs of the demo on the batched path: each round an
// instance of its own, stepped with inputs of the thread's own, its final
// values kept bit for bit.
std::vector<std::uint64_t> demoRounds(LoadedFmu& fmu, int thread, std::string& failure) {
    std::vector<std::uint64_t> finals;
    const fmi2ValueReference force = 4, mass = 5, outputs[] = {0, 1, 2, 3};
    for (int round = 0; round < 3; ++round) {
        const std::string name = "t" + std::to_string(thread) + "r" + std::to_string(round);
        fmi2Component c = fmu.instantiate(name.c_str());
        if (c == nullptr) {
            failure = name + ": fmi2Instantiate failed";
            return finals;
        }
        const double m = 1.0 + 0.25 * thread + 0.125 * round;
        bool ok = fmu.SetReal(c, &mass, 1, &m) == fmi2OK &&
                  fmu.SetupExperiment(c, fmi2False, 0, 0.0, fmi2False, 0.0) == fmi2OK &&
                  fmu.EnterInitializationMode(c) == fmi2OK && fmu.ExitInitializationMode(c) == fmi2OK;
        double values[4] = {0, 0, 0, 0};
        for (int k = 0; ok && k < 300; ++k) {
            const double f = std::sin(0.05 * k * (thread + 1));
            ok = fmu.SetReal(c, &force, 1, &f) == fmi2OK && fmu.DoStep(c, 0.01 * k, 0.01, fmi2True) == fmi2OK &&
                 fmu.GetReal(c, outputs, 4, values) == fmi2OK;
        }
        fmu.FreeInstance(c);
        if (!ok) {
            failure = name + ": a call failed";
            return finals;
        }
        for (double v : values) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            finals.push_back(bits);
        }
    }
    return finals;
}

// Kit instances on the batched path, stepped from threads the host keeps
// attached and from threads the VM does not know, all at once: each
// thread's values are those of the same runs made alone.
TEST_F(BatchedAndPlain, ParallelThreadsOfBothKindsGiveTheValuesOfRunsMadeAlone) {
    LoadedFmu fmu(variant(kDemo, true));
    constexpr int kThreads = 4;
    std::vector<std::vector<std::uint64_t>> alone(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::string failure;
        alone[t] = demoRounds(fmu, t, failure);
        ASSERT_EQ(failure, "");
    }
    traceCapture().clear();
    std::vector<std::vector<std::uint64_t>> together(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool hostAttached = t % 2 == 0;
            JNIEnv* env = nullptr;
            if (hostAttached && testJvm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
                failures[t] = "AttachCurrentThread failed";
                return;
            }
            together[t] = demoRounds(fmu, t, failures[t]);
            if (hostAttached) testJvm()->DetachCurrentThread();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(failures[t], "");
        EXPECT_EQ(together[t], alone[t]);
    }
    EXPECT_EQ(traceLinesStartingWith("j_doStepBatched..."), std::size_t{kThreads} * 3 * 300);
    EXPECT_EQ(traceLinesStartingWith("j_stepModel..."), 0u);
    expectNothingOutstanding();
}

// A host that says it would drop the trace gets no line, and the run is the
// same; the lines come again from the next call on once it wants them.
TEST_F(BatchedAndPlain, HostThatDropsTheTraceGetsNoLinesAndTheSameRun) {
    LoadedFmu fmu(variant(kDemo, true));
    traceCapture().clear();
    const RunRecord traced = ScriptedRun(fmu, kDemo).play();
    EXPECT_EQ(traceLinesStartingWith("j_doStepBatched..."), 51u);

    traceCapture().clear();
    traceCapture().setWanted(false);
    const RunRecord quiet = ScriptedRun(fmu, kDemo).play();
    traceCapture().setWanted(true);
    EXPECT_TRUE(traceCapture().texts().empty()) << ::testing::PrintToString(traceCapture().texts());
    ASSERT_FALSE(quiet.values.empty());
    EXPECT_EQ(quiet.statuses, traced.statuses);
    EXPECT_EQ(quiet.values, traced.values);
    EXPECT_EQ(quiet.messages, traced.messages);

    traceCapture().clear();
    (void)ScriptedRun(fmu, kDemo).play();
    EXPECT_EQ(traceLinesStartingWith("j_doStepBatched..."), 51u);
    expectNothingOutstanding();
}

}  // namespace
