// A host that runs a Java VM of its own, with a session class on its class
// path (the scripted one), and self-contained FMUs beside an ordinary one:
// the self-contained FMUs use the host's VM as it is (their VM options do
// not apply) and take their session class from their own jars only, never
// from the host's class path, while the ordinary FMU keeps the host's class.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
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

std::size_t traceCountContaining(const std::string& fragment) {
    std::size_t count = 0;
    for (const std::string& line : traceCapture().texts()) count += line.find(fragment) != std::string::npos;
    return count;
}

class HostVm : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        Script::reset();
    }
    TempDir dir;
};

TEST_F(HostVm, SelfContainedFmuRunsItsOwnModelBesideTheHostsClass) {
    // An option the VM would refuse: never used, as the host's VM serves.
    LoadedFmu doubler(copyFmu(dir, requiredEnv("VTFMU_OWN_VM_DOUBLER"), "doubler",
                              "jvm.option = -Xbogus-option\n"));
    fmi2Component own = doubler.instantiate("own");
    ASSERT_NE(own, nullptr) << ::testing::PrintToString(logRecorder().texts());
    fmi2Component hosts = instantiate("hosts");
    ASSERT_NE(hosts, nullptr) << ::testing::PrintToString(logRecorder().texts());

    EXPECT_EQ(traceCountContaining("Java VM: the one running in this process"), 1u);
    EXPECT_EQ(traceCountContaining("Java VM created"), 0u);
    EXPECT_EQ(traceCountContaining("Java VM option"), 0u);
    // The host's class saw the ordinary FMU's instance only.
    const std::vector<std::string> calls = Script::calls();
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "doInstantiate(hosts, file:///res)") != calls.end())
        << ::testing::PrintToString(calls);
    for (const std::string& call : calls) EXPECT_EQ(call.find("own"), std::string::npos) << call;

    const fmi2ValueReference inputs[] = {4, 5};
    const double values[] = {1.5, -3.0};
    EXPECT_EQ(doubler.SetupExperiment(own, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(doubler.EnterInitializationMode(own), fmi2OK);
    EXPECT_EQ(doubler.SetReal(own, inputs, 2, values), fmi2OK);
    EXPECT_EQ(doubler.ExitInitializationMode(own), fmi2OK);
    EXPECT_EQ(doubler.DoStep(own, 0.0, 0.5, fmi2True), fmi2OK);
    const fmi2ValueReference outputs[] = {0, 1};
    double y[2] = {};
    EXPECT_EQ(doubler.GetReal(own, outputs, 2, y), fmi2OK);
    EXPECT_DOUBLE_EQ(y[0], 2 * 1.5 + 0.5);
    EXPECT_DOUBLE_EQ(y[1], 2 * -3.0 + 0.5);

    doubler.FreeInstance(own);
    fmu().FreeInstance(hosts);
    EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
}

// The host's class path has a session class; the FMU's jars have none. The
// FMU must not take the host's.
TEST_F(HostVm, SessionClassMissingFromTheFmusJarsIsNotTakenFromTheHost) {
    const fs::path folder = copyFmu(dir, requiredEnv("VTFMU_OWN_VM_DOUBLER"), "nosession", "");
    for (const auto& entry : fs::directory_iterator(folder / "resources")) {
        if (entry.path().extension() == ".jar") fs::remove(entry.path());
    }
    fs::copy_file(requiredEnv("VTFMU_UNRELATED_JAR"), folder / "resources/unrelated.jar");
    LoadedFmu fmuCopy(folder);
    EXPECT_EQ(fmuCopy.instantiate("own"), nullptr);
    EXPECT_EQ(logRecorder().texts(),
              (std::vector<std::string>{"fmi2Instantiate: Process error",
                                        "Cannot find Java classes: the session class "
                                        "com.veltra.vovazadivu.VeltraSim is not in the FMU's own "
                                        "jars (resources/*.jar)"}));
    EXPECT_EQ(traceCountContaining("java.lang.ClassNotFoundException: com.veltra.vovazadivu.VeltraSim"), 1u)
        << ::testing::PrintToString(traceCapture().texts());
    EXPECT_EQ(Script::created(), 0);
}

// A session class is checked, not guessed: a method of the right name with
// another signature is named at instantiation with both signatures, as is
// a static initialiser that throws; a missing optional method is allowed.
TEST_F(HostVm, SessionClassesThatBreakTheContractAreNamed) {
    struct Case {
        const char* jar;
        const char* reason;  // empty: instantiates
    };
    const std::vector<Case> cases = {
        {"getprop_int",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim has methods with "
         "signatures this library cannot call: getProp is (Ljava/lang/String;Ljava/lang/String;)I, "
         "expected (Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"},
        {"setreal_long",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim has methods with "
         "signatures this library cannot call: setReal is (Ljava/lang/String;JD)V, expected "
         "(Ljava/lang/String;ID)V"},
        {"static_init",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim threw "
         "java.lang.ExceptionInInitializerError: java.lang.IllegalStateException: no licence for this "
         "model while it was initialised"},
        {"create_arg",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim has create static "
         "(Ljava/lang/String;)Lcom/veltra/vovazadivu/VeltraSim;, expected static "
         "()Lcom/veltra/vovazadivu/VeltraSim;"},
        {"no_setprop", ""},
        {"batched_part",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim offers part of the "
         "batched contract (getLayout (Ljava/lang/String;)[I, setReals (Ljava/lang/String;[I[D)V) but "
         "lacks doStepBatched (Ljava/lang/String;DD[I[D[D[D)I"},
        {"batched_sig",
         "Cannot find Java classes: the session class com.veltra.vovazadivu.VeltraSim has methods with "
         "signatures this library cannot call: doStepBatched is (Ljava/lang/String;DD[D)[D, expected "
         "(Ljava/lang/String;DD[I[D[D[D)I"},
        {"batched_layout",
         "VeltraSim.getLayout answered an array of 2 values; expected 3 (number_of_reals, "
         "number_of_outputs, number_of_inputs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jar);
        logRecorder().clear();
        const fs::path folder = copyFmu(dir, requiredEnv("VTFMU_OWN_VM_DOUBLER"), c.jar, "");
        for (const auto& entry : fs::directory_iterator(folder / "resources")) {
            if (entry.path().extension() == ".jar") fs::remove(entry.path());
        }
        fs::copy_file(requiredEnv("VTFMU_MISFITS") + "/" + c.jar + ".jar", folder / "resources/session.jar");
        LoadedFmu fmu(folder);
        // Twice: a class that does not fit is refused the same way each time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            fmi2Component made = fmu.instantiate("x");
            if (c.reason[0] == '\0') {
                ASSERT_NE(made, nullptr) << ::testing::PrintToString(logRecorder().texts());
                fmu.FreeInstance(made);
                continue;
            }
            EXPECT_EQ(made, nullptr);
            ASSERT_FALSE(logRecorder().texts().empty());
            EXPECT_EQ(logRecorder().texts().back(), c.reason);
            // A failed attempt keeps nothing: no class loader holds the FMU's jar open.
            const std::string jar = fs::canonical(folder / "resources/session.jar").string();
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                EXPECT_NE(fs::read_symlink(entry.path(), ec).string(), jar) << "held open after the failure";
            }
        }
    }
}

}  // namespace
