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
// badoption (found, but the settings hold an option the VM refuses), parallel
// (two FMUs instantiated at once start the process's one VM), signals (a host
// with signal handlers of its own), race (rounds of processes in which
// several FMUs, one of them with an option the VM refuses, start at once) or
// locale (a host in the C locale, FMUs in folders it cannot spell).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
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
        if (route != "path" && route != "home" && route != "library") {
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

// Java threads of the process's VM that are alive and not daemons, other
// than the calling thread (which this attaches for the question and detaches
// again); -1 when the VM cannot be asked. DestroyJavaVM would wait for them.
int otherNonDaemonJavaThreads() {
    const std::string path = env("VTFMU_TEST_JAVA_HOME") + "/lib/server/libjvm.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return -1;
    using GetCreated = jint (*)(JavaVM**, jsize, jsize*);
    const auto getCreated = reinterpret_cast<GetCreated>(dlsym(library, "JNI_GetCreatedJavaVMs"));
    JavaVM* vm = nullptr;
    jsize count = 0;
    const bool found = getCreated != nullptr && getCreated(&vm, 1, &count) == JNI_OK && count == 1;
    dlclose(library);
    JNIEnv* e = nullptr;
    if (!found || vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr) != JNI_OK) return -1;
    int result = -1;
    jclass threadClass = e->FindClass("java/lang/Thread");
    jclass mapClass = e->FindClass("java/util/Map");
    jclass setClass = e->FindClass("java/util/Set");
    if (!e->ExceptionCheck()) {
        jmethodID all = e->GetStaticMethodID(threadClass, "getAllStackTraces", "()Ljava/util/Map;");
        jmethodID current = e->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jmethodID keySet = e->GetMethodID(mapClass, "keySet", "()Ljava/util/Set;");
        jmethodID toArray = e->GetMethodID(setClass, "toArray", "()[Ljava/lang/Object;");
        jmethodID isDaemon = e->GetMethodID(threadClass, "isDaemon", "()Z");
        jmethodID isAlive = e->GetMethodID(threadClass, "isAlive", "()Z");
        if (!e->ExceptionCheck()) {
            jobject self = e->CallStaticObjectMethod(threadClass, current);
            jobject map = e->ExceptionCheck() ? nullptr : e->CallStaticObjectMethod(threadClass, all);
            jobject set = map == nullptr || e->ExceptionCheck() ? nullptr : e->CallObjectMethod(map, keySet);
            auto threads = set == nullptr || e->ExceptionCheck()
                               ? nullptr
                               : static_cast<jobjectArray>(e->CallObjectMethod(set, toArray));
            if (threads != nullptr && !e->ExceptionCheck()) {
                result = 0;
                for (jsize i = 0; i < e->GetArrayLength(threads); ++i) {
                    jobject thread = e->GetObjectArrayElement(threads, i);
                    const bool daemon = e->CallBooleanMethod(thread, isDaemon) == JNI_TRUE;
                    const bool alive = !e->ExceptionCheck() && e->CallBooleanMethod(thread, isAlive) == JNI_TRUE;
                    if (!e->ExceptionCheck() && alive && !daemon && !e->IsSameObject(thread, self)) ++result;
                    e->DeleteLocalRef(thread);
                }
            }
            for (jobject local : {static_cast<jobject>(threads), set, map, self}) {
                if (local != nullptr) e->DeleteLocalRef(local);
            }
        }
    }
    if (e->ExceptionCheck()) {
        e->ExceptionClear();
        result = -1;
    }
    for (jobject local : {static_cast<jobject>(threadClass), static_cast<jobject>(mapClass),
                          static_cast<jobject>(setClass)}) {
        if (local != nullptr) e->DeleteLocalRef(local);
    }
    vm->DetachCurrentThread();
    return result;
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
    // The thread that created the VM ended like any other the library
    // attached: as a daemon, detached at its end, nothing DestroyJavaVM
    // would wait for.
    EXPECT_EQ(otherNonDaemonJavaThreads(), 0);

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
// to look. The VM is never created a second time in the process (a VM
// library may abort the host when asked again): the same FMU and any other
// one learn the first reason at once.
TEST(BadOption, NamesTheSettingsAndIsNotTriedAgain) {
    if (route != "badoption") GTEST_SKIP() << "only where an option is wrong";
    TempDir dir;
    const std::string option = std::getenv("VTFMU_BAD_OPTION") ? std::getenv("VTFMU_BAD_OPTION") : "-Xbogus-option";
    LoadedFmu fmu(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "bad", "jvm.option = " + option + "\n"));
    EXPECT_EQ(fmu.instantiate("x"), nullptr);
    const std::vector<std::string> first = logRecorder().texts();
    ASSERT_EQ(first.size(), 2u) << ::testing::PrintToString(first);
    EXPECT_EQ(first[0], "fmi2Instantiate: Process error");
    EXPECT_EQ(first[1],
              "The Java VM could not be created: JNI_CreateJavaVM returned -1, JNI_ERR (often an option "
              "the VM does not accept); check the jvm.option lines of resources/vtfmu-jvm.properties");

    LoadedFmu good(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "good", settingsFor()));
    for (LoadedFmu* again : {&fmu, &good, &fmu}) {
        logRecorder().clear();
        EXPECT_EQ(again->instantiate("x"), nullptr);
        EXPECT_EQ(logRecorder().texts(),
                  (std::vector<std::string>{"fmi2Instantiate: Process error",
                                            "the Java VM could not be created earlier in this process: " +
                                                first[1]}));
    }
}

// The host's handlers for the signals a user or a service manager sends
// stay the host's: the VM an FMU starts takes none of them.
std::atomic<int> signalsSeen[65];
void countSignal(int number) { signalsSeen[number].fetch_add(1); }

TEST(HostSignals, StayWithTheHostThroughoutTheRun) {
    if (route != "signals") GTEST_SKIP() << "only in a host with handlers of its own";
    const int hostSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction action {};
    action.sa_handler = &countSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : hostSignals) ASSERT_EQ(sigaction(number, &action, nullptr), 0);

    TempDir dir;
    LoadedFmu fmu(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "demo", settingsFor()));
    fmi2Component c = fmu.instantiate("demo");
    ASSERT_NE(c, nullptr) << ::testing::PrintToString(logRecorder().texts());
    EXPECT_EQ(traceCount("Java VM created"), 1u);
    EXPECT_EQ(fmu.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmu.EnterInitializationMode(c), fmi2OK);
    EXPECT_EQ(fmu.ExitInitializationMode(c), fmi2OK);
    // Mid-run, as Ctrl+C or a service manager would: each reaches the host's handler.
    for (int k = 0; k < 100; ++k) {
        if (k % 20 == 10 && k < 80) {
            const int number = hostSignals[k / 20 % 4];
            ASSERT_EQ(kill(getpid(), number), 0);
            for (int wait = 0; wait < 2000 && signalsSeen[number].load() == 0; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_EQ(fmu.DoStep(c, k * 0.01, 0.01, fmi2True), fmi2OK);
    }
    for (const int number : hostSignals) {
        EXPECT_EQ(signalsSeen[number].load(), 1) << "signal " << number;
        struct sigaction now {};
        sigaction(number, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &countSignal) << "signal " << number << " handler replaced";
    }
    EXPECT_EQ(fmu.Terminate(c), fmi2OK);
    fmu.FreeInstance(c);
}

// One round of the race: n FMUs, each behind its own copy of the library,
// instantiated at the same moment on n threads of a fresh process; the one
// at `bad` carries an option the VM refuses. Whoever creates the VM decides
// for all: either every FMU runs (the bad one's options were never used),
// or every one fails with the creator's reason, named as the earlier one.
TEST(Race, Round) {
    if (route != "race-round") GTEST_SKIP() << "run by Race.EveryoneLearnsTheCreatorsOutcome";
    const int n = std::stoi(env("VTFMU_RACE_THREADS"));
    const int bad = std::stoi(env("VTFMU_RACE_BAD"));
    TempDir dir;
    std::vector<std::unique_ptr<LoadedFmu>> fmus;
    for (int i = 0; i < n; ++i) {
        fmus.push_back(std::make_unique<LoadedFmu>(
            copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), "fmu" + std::to_string(i),
                    i == bad ? "jvm.option = -Xss1k\n" : settingsFor())));
    }
    std::atomic<int> ready{0};
    std::vector<fmi2Component> made(static_cast<std::size_t>(n), nullptr);
    std::vector<double> seconds(static_cast<std::size_t>(n), 0.0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < n) std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            made[static_cast<std::size_t>(i)] = fmus[static_cast<std::size_t>(i)]->instantiate(("fmu" + std::to_string(i)).c_str());
            seconds[static_cast<std::size_t>(i)] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    }
    for (std::thread& t : threads) t.join();

    const std::string refused =
        "The Java VM could not be created: JNI_CreateJavaVM returned -1, JNI_ERR (often an option the VM "
        "does not accept); check the jvm.option lines of resources/vtfmu-jvm.properties";
    const std::vector<std::string> texts = logRecorder().texts();
    const bool created = made[static_cast<std::size_t>(bad)] != nullptr;
    for (int i = 0; i < n; ++i) {
        if (created) {
            EXPECT_NE(made[static_cast<std::size_t>(i)], nullptr) << "fmu" << i << ": " << ::testing::PrintToString(texts);
        } else {
            EXPECT_EQ(made[static_cast<std::size_t>(i)], nullptr) << "fmu" << i;
        }
    }
    if (!created) {
        // The creator's own reason once, everyone else's as the earlier one.
        std::vector<std::string> expected;
        std::size_t own = 0;
        std::size_t earlier = 0;
        for (const std::string& text : texts) {
            if (text == "fmi2Instantiate: Process error") continue;
            own += text == refused;
            earlier += text == "the Java VM could not be created earlier in this process: " + refused;
        }
        EXPECT_EQ(own, 1u) << ::testing::PrintToString(texts);
        EXPECT_EQ(earlier, static_cast<std::size_t>(n - 1)) << ::testing::PrintToString(texts);
    }
    for (int i = 0; i < n; ++i) {
        if (made[static_cast<std::size_t>(i)] != nullptr) fmus[static_cast<std::size_t>(i)]->FreeInstance(made[static_cast<std::size_t>(i)]);
    }
    // A creation takes a second or two; a wait that outlasts it by far is
    // one that polls for a VM that will never come.
    EXPECT_LT(*std::max_element(seconds.begin(), seconds.end()), 30.0);
    std::printf("round of %d, bad FMU %d: %s\n", n, bad, created ? "created" : "refused");
}

TEST(Race, EveryoneLearnsTheCreatorsOutcome) {
    if (route != "race") GTEST_SKIP() << "only on the race route";
    TempDir dir;
    int refused = 0;
    int created = 0;
    for (const int n : {2, 4, 8}) {
        for (int round = 0; round < 4; ++round) {
            const int bad = round % n;
            SCOPED_TRACE("threads " + std::to_string(n) + ", bad " + std::to_string(bad));
            const auto result = vt::tools_test::run(
                {"/proc/self/exe", "--gtest_filter=Race.Round"}, dir.path(),
                {"VTFMU_OWN_VM_ROUTE=race-round", "VTFMU_RACE_THREADS=" + std::to_string(n),
                 "VTFMU_RACE_BAD=" + std::to_string(bad)});
            EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
            EXPECT_EQ(result.err.find("Warning"), std::string::npos) << result.err;
            refused += result.out.find(": refused") != std::string::npos;
            created += result.out.find(": created") != std::string::npos;
        }
    }
    std::printf("rounds: %d created, %d refused\n", created, refused);
}

// A host in the C locale, as under cron, systemd and many containers: its
// VM cannot spell a folder with non-ASCII letters, and no VM can spell a
// name that is not UTF-8. Such FMUs still run, and the host's locale,
// category by category, is given back as it was.
TEST(HostLocale, FoldersTheHostCannotSpellStillRun) {
    if (route != "locale") GTEST_SKIP() << "only in a host in the C locale";
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    const std::string hostLocale = std::setlocale(LC_ALL, nullptr);
    TempDir dir;
    const std::vector<Sample> expected = runnerResults(dir);
    for (const std::string& name : {std::string("d\xC3\xA9mo \xE6\x97\xA5\xE6\x9C\xAC"), std::string("bad\xFF")}) {
        SCOPED_TRACE(name);
        logRecorder().clear();
        fs::create_directories(fs::path(dir.path()) / name);
        LoadedFmu fmu(copyFmu(dir, env("VTFMU_OWN_VM_DEMO"), name + "/demo", settingsFor()));
        expectSameRun(runDemo(fmu, "demo"), expected);
        EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), hostLocale);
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
        setenv("LC_ALL", route == "locale" ? "C" : "C.UTF-8", 1);
        if (route == "path") {
            // As /usr/bin/java is: a link to the program in the Java home.
            fs::create_symlink(home + "/bin/java", fs::path(bin_.path()) / "java");
            setenv("PATH", bin_.path().c_str(), 1);
            unsetenv("JAVA_HOME");
        } else if (route != "library" && route != "missing") {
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

