// Self-contained FMUs in a host with no Java of its own: this program links
// no libjvm and starts no VM. It loads FMU binaries with dlopen from
// extracted folders, as a C host such as FMPy does; the library finds a Java
// VM library, creates the VM and loads each FMU's session class from that
// FMU's own jars. The settings file written into each copy carries
// -Xcheck:jni, whose warnings fail the test.
//
// VTFMU_OWN_VM_ROUTE picks how the VM library is found (one VM per process, so one
// route per run): path (the java on PATH, through its symlink), home
// (JAVA_HOME), library (jvm.library in the settings), missing (none),
// badoption (found, but the settings hold an option the VM refuses), or
// parallel (two FMUs instantiated at once start the process's one VM).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bridge_fmu_folder.h"
#include "process.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace vt::test;
using vt::test::own::copyFmu;
using vt::test::own::LoadedFmu;
using vt::tools_test::TempDir;
std::string route = "path";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) throw std::runtime_error(std::string("environment variable ") + name + " not set");
    return value;
}

std::string settingsFor(const std::string& extra = {}) {
    std::string text = "# written by the test\njvm.option = -Xcheck:jni\n";
    if (route == "library") text += "jvm.library = " + env("VTFMU_TEST_JAVA_HOME") + "/lib/server/libjvm.so\n";
    if (route == "missing") text += "jvm.library = /nonexistent/libjvm.so\n";
    return text + extra;
}

struct Sample {
    double time;
    std::vector<double> values;
};

// One co-simulation run: inputs set before initialisation, `steps` steps of
// `h`, the values of `outputs` after initialisation and after each step.
std::vector<Sample> cosimulate(LoadedFmu& fmu, fmi2Component c,
                               const std::vector<fmi2ValueReference>& inputs,
                               const std::vector<double>& inputValues,
                               const std::vector<fmi2ValueReference>& outputs, int steps, double h) {
    std::vector<Sample> samples;
    EXPECT_EQ(fmu.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, steps * h), fmi2OK);
    EXPECT_EQ(fmu.EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmu.SetReal(c, inputs.data(), inputs.size(), inputValues.data()), fmi2OK);
    EXPECT_EQ(fmu.ExitInitializationMode(c), fmi2OK);
    std::vector<double> values(outputs.size());
    EXPECT_EQ(fmu.GetReal(c, outputs.data(), outputs.size(), values.data()), fmi2OK);
    samples.push_back({0.0, values});
    for (int k = 0; k < steps; ++k) {
        EXPECT_EQ(fmu.DoStep(c, k * h, h, fmi2True), fmi2OK);
        EXPECT_EQ(fmu.GetReal(c, outputs.data(), outputs.size(), values.data()), fmi2OK);
        samples.push_back({(k + 1) * h, values});
    }
    return samples;
}

std::vector<Sample> runDemo(LoadedFmu& fmu, const char* name) {
    fmi2Component c = fmu.instantiate(name);
    EXPECT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
    if (c == nullptr) return {};
    auto samples = cosimulate(fmu, c, {4}, {2.0}, {0, 1}, 100, 0.01);
    EXPECT_EQ(fmu.Terminate(c), fmi2OK);
    fmu.FreeInstance(c);
    return samples;
}

// What vtfmu-run, which starts a VM of its own, writes for the demo FMU.
std::vector<Sample> runnerResults(const TempDir& dir) {
    const std::string csv = dir / "runner.csv";
    const auto result = vt::tools_test::run({env("VTFMU_RUN"), env("VTFMU_DEMO_FMU"), "--stop", "1",
                                             "--step", "0.01", "--input", "force=2", "--output", csv},
                                            dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::string> header;
    for (std::istringstream cells(line); std::getline(cells, line, ',');) header.push_back(line);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i) column[header[i]] = i;
    EXPECT_EQ(column.count("position") + column.count("velocity"), 2u) << ::testing::PrintToString(header);
    std::vector<Sample> samples;
    while (std::getline(in, line)) {
        std::vector<double> cells;
        std::string cell;
        for (std::istringstream row(line); std::getline(row, cell, ',');) cells.push_back(std::stod(cell));
        samples.push_back({cells.at(0), {cells.at(column["position"]), cells.at(column["velocity"])}});
    }
    return samples;
}

void expectSameRun(const std::vector<Sample>& actual, const std::vector<Sample>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_NEAR(actual[i].time, expected[i].time, 1e-9);
        ASSERT_EQ(actual[i].values.size(), expected[i].values.size());
        for (std::size_t j = 0; j < actual[i].values.size(); ++j) {
            EXPECT_DOUBLE_EQ(actual[i].values[j], expected[i].values[j]);
        }
    }
}

// Files of `folder` this process holds open.
std::vector<std::string> openFilesUnder(const fs::path& folder) {
    std::vector<std::string> open;
    const std::string prefix = fs::canonical(folder).string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind(prefix, 0) == 0) open.push_back(target.string());
    }
    return open;
}

std::size_t traceCount(const std::string& fragment) {
    std::size_t count = 0;
    for (const std::string& line : traceCapture().texts()) count += line.find(fragment) != std::string::npos;
    return count;
}

class OwnVm : public ::testing::Test {
protected:
    void SetUp() override {
        if (route == "missing" || route == "badoption" || route == "parallel") {
            GTEST_SKIP() << "not on this route";
        }
        logRecorder().clear();
        traceCapture().clear();
    }
    static TempDir& dir() {
        static TempDir shared;
        return shared;
    }
    static std::vector<Sample>& demoRun() {
        static std::vector<Sample> run;
        return run;
    }
};

// Runs first: the process has no VM yet. The library finds the VM library
// the route's way, creates the VM and computes what the runner computes.
TEST_F(OwnVm, DemoFmuGivesTheRunnersResults) {
    const std::vector<Sample> expected = runnerResults(dir());
    LoadedFmu fmu(copyFmu(dir(), env("VTFMU_OWN_VM_DEMO"), "demo", settingsFor()));
    demoRun() = runDemo(fmu, "demo");
    expectSameRun(demoRun(), expected);

    const std::map<std::string, std::string> origins = {
        {"path", "(java on PATH " + env("VTFMU_TEST_JAVA_HOME") + "/bin/java)"},
        {"home", "(JAVA_HOME " + env("VTFMU_TEST_JAVA_HOME") + ")"},
        {"library", "(jvm.library " + env("VTFMU_TEST_JAVA_HOME") + "/lib/server/libjvm.so)"}};
    EXPECT_EQ(traceCount("Java VM library: " + env("VTFMU_TEST_JAVA_HOME") + "/lib/server/libjvm.so " +
                         origins.at(route)),
              1u)
        << ::testing::PrintToString(traceCapture().texts());
    EXPECT_EQ(traceCount("Java VM option: -Xcheck:jni"), 1u);
    EXPECT_EQ(traceCount("Java VM created"), 1u);
    EXPECT_EQ(traceCount("class VeltraSim not found"), 0u);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C") << "the host's locale changed under it";
}

// Two different models, each behind its own copy of the library, in the
// one VM: each gets its own session class from its own jars.
TEST_F(OwnVm, TwoFmusSideBySideEachWithItsOwnModel) {
    if (route != "path") GTEST_SKIP() << "the whole run is made on the PATH route";
    LoadedFmu demo(copyFmu(dir(), env("VTFMU_OWN_VM_DEMO"), "side-demo", settingsFor()));
    LoadedFmu doubler(copyFmu(dir(), env("VTFMU_OWN_VM_DOUBLER"), "side-doubler", settingsFor()));
    fmi2Component a = demo.instantiate("demo");
    fmi2Component b = doubler.instantiate("doubler");
    ASSERT_NE(a, nullptr) << ::testing::PrintToString(logRecorder().texts());
    ASSERT_NE(b, nullptr) << ::testing::PrintToString(logRecorder().texts());
    EXPECT_EQ(traceCount("Java VM: the one running in this process"), 2u);
    EXPECT_EQ(traceCount("Java VM created"), 0u);

    // Steps of the two interleaved: each answers from its own model.
    const double h = 0.01;
    for (auto [fmu, c, inputs, values] :
         {std::tuple{&demo, a, std::vector<fmi2ValueReference>{4}, std::vector<double>{2.0}},
          std::tuple{&doubler, b, std::vector<fmi2ValueReference>{4, 5}, std::vector<double>{1.5, -3.0}}}) {
        EXPECT_EQ(fmu->SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2True, 1.0), fmi2OK);
        EXPECT_EQ(fmu->EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu->SetReal(c, inputs.data(), inputs.size(), values.data()), fmi2OK);
        EXPECT_EQ(fmu->ExitInitializationMode(c), fmi2OK);
    }
    const fmi2ValueReference demoOut[] = {0, 1};
    const fmi2ValueReference doublerOut[] = {0, 1};
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(demo.DoStep(a, k * h, h, fmi2True), fmi2OK);
        ASSERT_EQ(doubler.DoStep(b, k * h, h, fmi2True), fmi2OK);
        double y[2];
        ASSERT_EQ(demo.GetReal(a, demoOut, 2, y), fmi2OK);
        EXPECT_DOUBLE_EQ(y[0], demoRun().at(k + 1).values[0]);
        EXPECT_DOUBLE_EQ(y[1], demoRun().at(k + 1).values[1]);
        ASSERT_EQ(doubler.GetReal(b, doublerOut, 2, y), fmi2OK);
        EXPECT_DOUBLE_EQ(y[0], 2 * 1.5 + k * h + h);
        EXPECT_DOUBLE_EQ(y[1], 2 * -3.0 + k * h + h);
    }
    demo.FreeInstance(a);
    doubler.FreeInstance(b);
    EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
}

// As FMPy does after each instance is freed: the library goes, comes back
// and finds the VM it created, alive.
TEST_F(OwnVm, LibraryUnloadedAndLoadedAgainFindsTheVm) {
    if (route != "path") GTEST_SKIP() << "the whole run is made on the PATH route";
    const fs::path folder = copyFmu(dir(), env("VTFMU_OWN_VM_DEMO"), "reloaded", settingsFor());
    LoadedFmu fmu(folder);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        traceCapture().clear();
        expectSameRun(runDemo(fmu, "again"), demoRun());
        EXPECT_EQ(traceCount("Java VM: the one running in this process"), 1u);
        EXPECT_EQ(traceCount("Java VM created"), 0u);
        // The last instance took the FMU's classes and open jars with it.
        EXPECT_EQ(traceCount("FMU class loader closed"), 1u);
        EXPECT_EQ(openFilesUnder(folder), std::vector<std::string>{});
        if (round == 1) {
            // Freed and instantiated again within one load: new classes, same results.
            traceCapture().clear();
            expectSameRun(runDemo(fmu, "once more"), demoRun());
            // A new class loader, over every jar of the FMU.
            std::size_t jars = 0;
            for (const auto& entry : fs::directory_iterator(folder / "resources")) {
                jars += entry.path().extension() == ".jar";
            }
            EXPECT_GE(jars, 1u);
            EXPECT_EQ(traceCount("FMU class path: "), jars);
        }
        ASSERT_TRUE(fmu.unload()) << "the library stayed loaded";
        fmu.load();
    }
    EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
}

// Two FMUs, each with a bridge of its own, instantiated at the same moment
// on two threads of a process without a VM: one creates it, the other waits
// for it and uses it.
TEST(ParallelStart, TwoFmusInstantiatedAtOnceShareTheOneVm) {
    if (route != "parallel") GTEST_SKIP() << "only in a process of its own";
    TempDir dir;
    LoadedFmu demo(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "demo", settingsFor()));
    LoadedFmu doubler(copyFmu(dir, env("VTFMU_OWN_VM_DOUBLER"), "doubler", settingsFor()));
    std::atomic<int> ready{0};
    fmi2Component a = nullptr;
    fmi2Component b = nullptr;
    const auto start = [&](LoadedFmu& fmu, fmi2Component& c, const char* name) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        c = fmu.instantiate(name);
    };
    std::thread first(start, std::ref(demo), std::ref(a), "demo");
    std::thread second(start, std::ref(doubler), std::ref(b), "doubler");
    first.join();
    second.join();
    ASSERT_NE(a, nullptr) << ::testing::PrintToString(logRecorder().texts());
    ASSERT_NE(b, nullptr) << ::testing::PrintToString(logRecorder().texts());
    EXPECT_EQ(traceCount("Java VM created"), 1u);
    EXPECT_EQ(traceCount("Java VM: the one running in this process"), 1u);

    // Each computes its own model, here on the main thread.
    const fmi2ValueReference demoInput[] = {4};
    const double force[] = {2.0};
    const fmi2ValueReference doublerInputs[] = {4, 5};
    const double u[] = {1.5, -3.0};
    for (auto [fmu, c, vr, values, n] : {std::tuple{&demo, a, demoInput, force, std::size_t{1}},
                                         std::tuple{&doubler, b, doublerInputs, u, std::size_t{2}}}) {
        EXPECT_EQ(fmu->SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
        EXPECT_EQ(fmu->EnterInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu->SetReal(c, vr, n, values), fmi2OK);
        EXPECT_EQ(fmu->ExitInitializationMode(c), fmi2OK);
        EXPECT_EQ(fmu->DoStep(c, 0.0, 0.01, fmi2True), fmi2OK);
    }
    const fmi2ValueReference outputs[] = {0, 1};
    double y[2] = {};
    EXPECT_EQ(doubler.GetReal(b, outputs, 2, y), fmi2OK);
    EXPECT_DOUBLE_EQ(y[0], 2 * 1.5 + 0.01);
    EXPECT_EQ(demo.GetReal(a, outputs, 2, y), fmi2OK);
    EXPECT_NE(y[1], 0.0) << "the mass has not moved";
    demo.FreeInstance(a);
    doubler.FreeInstance(b);
    EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
}

// Without a Java VM library anywhere, and with settings or resources that
// are not right, instantiation fails with a reason a user can act on, and
// nothing is left in a state that stops the next attempt.
// An option the VM does not accept: the VM says which, the host learns where
// to look, and a second attempt meets the same answer.
TEST(BadOption, NamesTheSettings) {
    if (route != "badoption") GTEST_SKIP() << "only where an option is wrong";
    TempDir dir;
    LoadedFmu fmu(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "bad", "jvm.option = -Xbogus-option\n"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        logRecorder().clear();
        EXPECT_EQ(fmu.instantiate("x"), nullptr);
        EXPECT_EQ(logRecorder().texts(),
                  (std::vector<std::string>{
                      "fmi2Instantiate: Process error",
                      "The Java VM could not be created: JNI_CreateJavaVM returned -1, JNI_ERR (often "
                      "an option the VM does not accept); check the jvm.option lines of "
                      "resources/vtfmu-jvm.properties"}));
    }
}

class NoVmToBeHad : public ::testing::Test {
protected:
    void SetUp() override {
        if (route != "missing") GTEST_SKIP() << "only where no VM library can be found";
        logRecorder().clear();
    }
};

TEST_F(NoVmToBeHad, ReasonsNameWhatToFix) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string settings;  // empty: no settings file; "-": no jar either
        std::vector<std::string> reason;
    };
    const std::string notALibrary = dir / "jvm.library not a library/modelDescription.xml";
    const std::vector<Case> cases = {
        {"no VM library anywhere",
         settingsFor(),
         {"This FMU runs its model in Java and no Java VM was found (",
          "jvm.library /nonexistent/libjvm.so: no such file or folder; ",
          "JAVA_HOME /nonexistent-java: no lib/server/libjvm.so in it; ",
          "PATH: no java program on it). ", "Install a Java runtime (11 or newer",
          "set JAVA_HOME to its folder or put its bin folder on PATH."}},
        {"jvm.library not a library", "jvm.library = " + notALibrary + "\n",
         {"no Java VM was found (jvm.library " + notALibrary + ": " + notALibrary +
          ": invalid ELF header; JAVA_HOME /nonexistent-java"}},
        {"unknown key",
         "jvm.option = -Xmx64m\n\n# fine so far\njvm.options = -Xcheck:jni\n",
         {"resources/vtfmu-jvm.properties line 4: unknown key 'jvm.options' (known: jvm.option, "
          "jvm.library)"}},
        {"no equals sign", "-Xmx64m\r\n", {"resources/vtfmu-jvm.properties line 1: expected key = value, got '-Xmx64m'"}},
        {"relative library", "jvm.library = jdk/lib/server/libjvm.so\n",
         {"line 1: jvm.library must be an absolute path, got 'jdk/lib/server/libjvm.so'"}},
        {"library twice", "jvm.library = /a\njvm.library = /b\n", {"line 2: jvm.library given a second time"}},
        {"empty option", "jvm.option =\n", {"line 1: jvm.option without an option"}},
        {"too large", std::string(70 * 1024, '#'), {"resources/vtfmu-jvm.properties is larger than 65536 bytes"}},
        {"not text", std::string("jvm.option = -Xmx1m\0\n", 21), {"not a text file (it holds a NUL byte)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logRecorder().clear();
        const fs::path folder = copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), c.name, c.settings);
        LoadedFmu fmu(folder);
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(fmu.instantiate("x"), nullptr);
        }
        const std::vector<std::string> texts = logRecorder().texts();
        ASSERT_EQ(texts.size(), 4u) << ::testing::PrintToString(texts);
        EXPECT_EQ(texts[0], "fmi2Instantiate: Process error");
        EXPECT_EQ(texts[2], texts[0]);
        EXPECT_EQ(texts[3], texts[1]);
        std::size_t at = 0;
        for (const std::string& part : c.reason) {
            const std::size_t found = texts[1].find(part, at);
            EXPECT_NE(found, std::string::npos) << "'" << part << "' in: " << texts[1];
            if (found != std::string::npos) at = found + part.size();
        }
    }
}

TEST_F(NoVmToBeHad, ResourcesWithoutJarsAreNamed) {
    TempDir dir;
    const fs::path folder = copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "nojar", settingsFor());
    for (const auto& entry : fs::directory_iterator(folder / "resources")) {
        if (entry.path().extension() == ".jar") fs::remove(entry.path());
    }
    LoadedFmu fmu(folder);
    EXPECT_EQ(fmu.instantiate("x"), nullptr);
    ASSERT_EQ(logRecorder().size(), 2u);
    EXPECT_EQ(logRecorder().texts()[1], "The FMU's resources folder " + (folder / "resources").string() +
                                            " holds no .jar file with its Java classes");
}

// The host's environment as the route has it, set before any test runs.
class RouteEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* chosen = std::getenv("VTFMU_OWN_VM_ROUTE")) route = chosen;
        const std::string home = env("VTFMU_TEST_JAVA_HOME");
        // The VM takes its locale from the environment; the host keeps "C".
        setenv("LC_ALL", "C.UTF-8", 1);
        if (route == "path") {
            // As /usr/bin/java is: a link to the program in the Java home.
            fs::create_symlink(home + "/bin/java", fs::path(bin_.path()) / "java");
            setenv("PATH", bin_.path().c_str(), 1);
            unsetenv("JAVA_HOME");
        } else if (route == "home" || route == "badoption" || route == "parallel") {
            setenv("JAVA_HOME", home.c_str(), 1);
            setenv("PATH", bin_.path().c_str(), 1);
        } else {
            setenv("JAVA_HOME", route == "missing" ? "/nonexistent-java" : "", 1);
            setenv("PATH", route == "missing" ? "/nonexistent-bin" : bin_.path().c_str(), 1);
        }
    }

private:
    TempDir bin_;
};

[[maybe_unused]] const auto* const routeEnvironment =
    ::testing::AddGlobalTestEnvironment(new RouteEnvironment);

// The VM this process created lives until the process ends, as in any host.
// While exit() runs the VM library's own clean-up, the signal-handler checks
// of -Xcheck:jni, still running, find its records gone and report every
// handler as modified. The results are out by then: leave at once.
class LeaveWhenDone : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(unit.Passed() ? 0 : 1);
    }
};

[[maybe_unused]] const bool leaveWhenDone = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveWhenDone);
    return true;
}();

}  // namespace

