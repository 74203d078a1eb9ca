// What one co-simulation step costs through the library (fmi2SetReal of n
// inputs, fmi2DoStep, fmi2GetReal of n outputs), next to three references
// measured in the same process, on the same JVM and session class:
//   lean   the leanest JNI step: cached IDs, doStepModel and getData only;
//   floor  exactly the library's Java calls (getProp number_of_reals, n
//          setReal, getProp number_of_inputs and number_of_outputs,
//          doStepModel, getData, getProp number_of_outputs and
//          number_of_reals), made as cheaply as JNI allows: cached class and
//          method IDs, name and key strings made once, region copies, one
//          reused input array, no trace;
//   checked the floor plus what JNI and the Java side require of any
//          library: an exception check after every Java call, and a new
//          input array for every step (the Java side may keep the one it
//          was given). What the library costs above it is its own.
// The library runs on a thread the host keeps attached and on one the VM does
// not know, with nobody listening to its trace and with an in-process
// listener. Prints a table of ratios (medians of the stepping thread's CPU
// time, which a busy machine disturbs far less than wall time) at the end.
//
//   build/bench/vtfmu_step_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The listener rows need a second copy of the library: the trace channel
// looks for an in-process listener once per loaded copy, so the first copy
// settles for none before the listener is loaded, the second finds it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fmi2/fmi2Functions.h"
#include "vtfmu/facts.h"
#include "vtfmu/vm_arguments.h"

namespace {

using vtfmu::kGuid;
constexpr int kSizes[] = {2, 16, 256};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
}

struct Fmu {
    void* handle = nullptr;
    fmi2InstantiateTYPE* Instantiate = nullptr;
    fmi2SetupExperimentTYPE* SetupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE* EnterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE* ExitInitializationMode = nullptr;
    fmi2SetRealTYPE* SetReal = nullptr;
    fmi2DoStepTYPE* DoStep = nullptr;
    fmi2GetRealTYPE* GetReal = nullptr;
    fmi2TerminateTYPE* Terminate = nullptr;
    fmi2FreeInstanceTYPE* FreeInstance = nullptr;
    fmi2GetVersionTYPE* GetVersion = nullptr;
};

template <typename T>
void resolve(void* handle, T*& fn, const char* name) {
    fn = reinterpret_cast<T*>(dlsym(handle, name));
    if (fn == nullptr) die(std::string("missing export ") + name);
}

Fmu loadFmu(const std::string& path) {
    Fmu fmu;
    fmu.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fmu.handle == nullptr) die("cannot load " + path + ": " + dlerror());
    resolve(fmu.handle, fmu.Instantiate, "fmi2Instantiate");
    resolve(fmu.handle, fmu.SetupExperiment, "fmi2SetupExperiment");
    resolve(fmu.handle, fmu.EnterInitializationMode, "fmi2EnterInitializationMode");
    resolve(fmu.handle, fmu.ExitInitializationMode, "fmi2ExitInitializationMode");
    resolve(fmu.handle, fmu.SetReal, "fmi2SetReal");
    resolve(fmu.handle, fmu.DoStep, "fmi2DoStep");
    resolve(fmu.handle, fmu.GetReal, "fmi2GetReal");
    resolve(fmu.handle, fmu.Terminate, "fmi2Terminate");
    resolve(fmu.handle, fmu.FreeInstance, "fmi2FreeInstance");
    resolve(fmu.handle, fmu.GetVersion, "fmi2GetVersion");
    return fmu;
}

Fmu quietFmu;     // nobody listens to its trace
Fmu listenedFmu;  // its trace goes to the in-process listener
JavaVM* vm = nullptr;

JNIEnv* env() {
    void* result = nullptr;
    if (vm->GetEnv(&result, JNI_VERSION_1_8) != JNI_OK) die("benchmark thread not attached");
    return static_cast<JNIEnv*>(result);
}

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

// Threads the VM has seen start or attach: the attachments a step makes on
// a thread the VM does not know.
jlong threadsEverStarted() {
    JNIEnv* e = env();
    jclass factory = e->FindClass("java/lang/management/ManagementFactory");
    jmethodID get = e->GetStaticMethodID(factory, "getThreadMXBean",
                                         "()Ljava/lang/management/ThreadMXBean;");
    jobject bean = e->CallStaticObjectMethod(factory, get);
    jclass beanClass = e->FindClass("java/lang/management/ThreadMXBean");
    jmethodID count = e->GetMethodID(beanClass, "getTotalStartedThreadCount", "()J");
    const jlong result = e->CallLongMethod(bean, count);
    if (e->ExceptionCheck()) die("ThreadMXBean failed");
    e->DeleteLocalRef(factory);
    e->DeleteLocalRef(bean);
    e->DeleteLocalRef(beanClass);
    return result;
}

// The session class's methods, for the reference rows.
struct Session {
    jclass cls = nullptr;
    jmethodID create = nullptr;
    jmethodID doInstantiate = nullptr;
    jmethodID getProp = nullptr;
    jmethodID setReal = nullptr;
    jmethodID doStepModel = nullptr;
    jmethodID getData = nullptr;
    jstring reals = nullptr;
    jstring inputs = nullptr;
    jstring outputs = nullptr;
};
Session session;

jstring globalString(JNIEnv* e, const char* text) {
    jstring local = e->NewStringUTF(text);
    auto global = static_cast<jstring>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    return global;
}

void prepareSession() {
    JNIEnv* e = env();
    jclass local = e->FindClass(vtfmu::kSessionClass);
    if (local == nullptr) die("session class not on the class path");
    session.cls = static_cast<jclass>(e->NewGlobalRef(local));
    e->DeleteLocalRef(local);
    session.create = e->GetStaticMethodID(session.cls, "create", "()Lcom/veltra/vovazadivu/VeltraSim;");
    session.doInstantiate =
        e->GetMethodID(session.cls, "doInstantiate", "(Ljava/lang/String;Ljava/lang/String;)Z");
    session.getProp = e->GetMethodID(session.cls, "getProp",
                                     "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    session.setReal = e->GetMethodID(session.cls, "setReal", "(Ljava/lang/String;ID)V");
    session.doStepModel = e->GetMethodID(session.cls, "doStepModel", "(Ljava/lang/String;DD[D)Z");
    session.getData = e->GetMethodID(session.cls, "getData", "(Ljava/lang/String;)[D");
    if (e->ExceptionCheck()) die("session class lacks a method");
    session.reals = globalString(e, "number_of_reals");
    session.inputs = globalString(e, "number_of_inputs");
    session.outputs = globalString(e, "number_of_outputs");
}

// A session object and a Java-side instance of n inputs, for the reference rows.
struct DirectInstance {
    jobject object = nullptr;
    jstring name = nullptr;
    jdoubleArray inputs = nullptr;  // reused by every step

    DirectInstance(const std::string& prefix, int n) {
        JNIEnv* e = env();
        jobject local = e->CallStaticObjectMethod(session.cls, session.create);
        object = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        name = globalString(e, (prefix + ":" + std::to_string(n)).c_str());
        jstring location = e->NewStringUTF("");
        if (!e->CallBooleanMethod(object, session.doInstantiate, name, location)) {
            die("doInstantiate failed for " + prefix);
        }
        e->DeleteLocalRef(location);
        jdoubleArray array = e->NewDoubleArray(n);
        inputs = static_cast<jdoubleArray>(e->NewGlobalRef(array));
        e->DeleteLocalRef(array);
    }
};

DirectInstance& direct(const char* prefix, int n) {
    static std::map<std::string, DirectInstance*> instances;
    const std::string key = std::string(prefix) + std::to_string(n);
    auto found = instances.find(key);
    if (found == instances.end()) found = instances.emplace(key, new DirectInstance(prefix, n)).first;
    return *found->second;
}

void leanStep(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DirectInstance& instance = direct("lean", n);
    JNIEnv* e = env();
    std::vector<double> inputs(n, 0.0);  // what the Java side holds: no setReal here
    std::vector<double> outputs(n);
    double t = 0.0;
    const double h = 1e-3;
    for (auto _ : state) {
        e->SetDoubleArrayRegion(instance.inputs, 0, n, inputs.data());
        if (!e->CallBooleanMethod(instance.object, session.doStepModel, instance.name, t, h,
                                  instance.inputs)) {
            state.SkipWithError("doStepModel refused");
            break;
        }
        auto result =
            static_cast<jdoubleArray>(e->CallObjectMethod(instance.object, session.getData, instance.name));
        e->GetDoubleArrayRegion(result, 0, e->GetArrayLength(result), outputs.data());
        e->DeleteLocalRef(result);
        t += h;
    }
    benchmark::DoNotOptimize(outputs.data());
}

template <typename Check>
int readProp(JNIEnv* e, const DirectInstance& instance, jstring key, const Check& check) {
    auto text = static_cast<jstring>(
        e->CallObjectMethod(instance.object, session.getProp, instance.name, key));
    check();
    jchar chars[16];
    const jsize length = e->GetStringLength(text);
    e->GetStringRegion(text, 0, length, chars);
    e->DeleteLocalRef(text);
    int value = 0;
    for (jsize i = 0; i < length; ++i) value = value * 10 + (chars[i] - '0');
    return value;
}

// The floor's Java calls; `checked` adds the exception checks and the new
// input array per step.
void floorSteps(benchmark::State& state, bool checked) {
    const int n = static_cast<int>(state.range(0));
    DirectInstance& instance = direct(checked ? "checked" : "floor", n);
    JNIEnv* e = env();
    const auto check = [&] {
        if (checked && e->ExceptionCheck()) die("a Java call of the floor threw");
    };
    std::vector<double> values(3 * static_cast<std::size_t>(n));
    double t = 0.0;
    const double h = 1e-3;
    for (auto _ : state) {
        const int reals = readProp(e, instance, session.reals, check);
        for (int k = 0; k < n; ++k) {
            values[2 * n + k] = k * 0.5 + t;
            e->CallVoidMethod(instance.object, session.setReal, instance.name, 2 * n + k,
                              values[2 * n + k]);
            check();
        }
        const int nIn = readProp(e, instance, session.inputs, check);
        const int nOut = readProp(e, instance, session.outputs, check);
        jdoubleArray inputs = checked ? e->NewDoubleArray(nIn) : instance.inputs;
        e->SetDoubleArrayRegion(inputs, 0, nIn, values.data() + 2 * nOut);
        const bool stepped =
            e->CallBooleanMethod(instance.object, session.doStepModel, instance.name, t, h, inputs);
        check();
        if (checked) e->DeleteLocalRef(inputs);
        if (!stepped) {
            state.SkipWithError("doStepModel refused");
            break;
        }
        auto result =
            static_cast<jdoubleArray>(e->CallObjectMethod(instance.object, session.getData, instance.name));
        check();
        e->GetDoubleArrayRegion(result, 0, e->GetArrayLength(result), values.data());
        e->DeleteLocalRef(result);
        const int copies = readProp(e, instance, session.outputs, check);
        for (int k = 0; k < copies; ++k) values[copies + k] = values[k];
        benchmark::DoNotOptimize(readProp(e, instance, session.reals, check) + reals);
        t += h;
    }
}

void sameCallsFloor(benchmark::State& state) { floorSteps(state, false); }
void checkedFloor(benchmark::State& state) { floorSteps(state, true); }

// One instance of the library, set up to step.
class LibraryInstance {
public:
    LibraryInstance(const Fmu& fmu, const std::string& name,
                    const std::string& location = "file:///bench")
        : fmu_(fmu) {
        callbacks_ = {quietLogger, std::calloc, std::free, nullptr, nullptr};
        c_ = fmu.Instantiate(name.c_str(), fmi2CoSimulation, kGuid, location.c_str(), &callbacks_,
                             fmi2False, fmi2False);
        if (c_ == nullptr) die("fmi2Instantiate failed for " + name);
        if (fmu.SetupExperiment(c_, fmi2False, 0, 0, fmi2False, 0) != fmi2OK ||
            fmu.EnterInitializationMode(c_) != fmi2OK || fmu.ExitInitializationMode(c_) != fmi2OK) {
            die("initialisation failed for " + name);
        }
    }
    ~LibraryInstance() {
        fmu_.Terminate(c_);
        fmu_.FreeInstance(c_);
    }
    fmi2Component get() const { return c_; }

private:
    const Fmu& fmu_;
    fmi2CallbackFunctions callbacks_{};
    fmi2Component c_ = nullptr;
};

void libraryLoop(benchmark::State& state, const Fmu& fmu, fmi2Component c, int n) {
    std::vector<fmi2ValueReference> inputRefs(n);
    std::vector<fmi2ValueReference> outputRefs(n);
    for (int k = 0; k < n; ++k) {
        inputRefs[k] = static_cast<fmi2ValueReference>(2 * n + k);
        outputRefs[k] = static_cast<fmi2ValueReference>(k);
    }
    std::vector<double> inputs(n);
    std::vector<double> outputs(n);
    double t = 0.0;
    const double h = 1e-3;
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) inputs[k] = k * 0.5 + t;
        if (fmu.SetReal(c, inputRefs.data(), n, inputs.data()) != fmi2OK ||
            fmu.DoStep(c, t, h, fmi2True) != fmi2OK ||
            fmu.GetReal(c, outputRefs.data(), n, outputs.data()) != fmi2OK) {
            state.SkipWithError("a step failed");
            break;
        }
        t += h;
    }
    benchmark::DoNotOptimize(outputs.data());
}

void libraryStep(benchmark::State& state, const Fmu* fmu, const char* tag, bool attached) {
    const int n = static_cast<int>(state.range(0));
    static int serial = 0;
    LibraryInstance instance(*fmu, std::string(tag) + std::to_string(++serial) + ":" + std::to_string(n));
    if (attached) {
        libraryLoop(state, *fmu, instance.get(), n);
        return;
    }
    const jlong before = threadsEverStarted();
    std::thread host([&] { libraryLoop(state, *fmu, instance.get(), n); });
    host.join();
    const jlong attaches = threadsEverStarted() - before;
    state.counters["attaches/step"] =
        static_cast<double>(attaches) / static_cast<double>(std::max<benchmark::IterationCount>(
                                            state.iterations(), 1));
}

// A kit model with n inputs and n outputs, as a self-contained FMU of its own
// (its own copy of the library, its own class loader): through the kit's
// batched contract, and through a session class over the same kit that
// offers only the plain protocol.
enum class KitPath { batched, plain };

struct KitFmu {
    Fmu fmu;
    std::string location;
};

std::filesystem::path benchFolder() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vtfmu-step-bench-" + std::to_string(getpid()));
    return dir;
}

KitFmu& kitFmu(KitPath path, int n) {
    namespace fs = std::filesystem;
    static std::map<std::pair<KitPath, int>, KitFmu> made;
    const auto key = std::make_pair(path, n);
    auto found = made.find(key);
    if (found != made.end()) return found->second;
    const fs::path folder =
        benchFolder() / ((path == KitPath::batched ? "kit-batched-" : "kit-plain-") + std::to_string(n));
    const fs::path resources = folder / "resources";
    fs::create_directories(folder / "binaries/linux64");
    fs::create_directories(resources);
    const fs::path library = folder / "binaries/linux64/libvtfmu.so";
    fs::copy_file(VTFMU_LIBRARY_PATH, library, fs::copy_options::overwrite_existing);
    const char* kit = path == KitPath::batched ? VTFMU_KIT_JAR : VTFMU_KIT_PLAIN_JAR;
    fs::copy_file(kit, resources / "kit.jar", fs::copy_options::overwrite_existing);
    fs::copy_file(VTFMU_WIDE_MODELS_JAR, resources / "models.jar", fs::copy_options::overwrite_existing);
    std::FILE* settings = std::fopen((resources / vtfmu::kJvmSettingsFile).c_str(), "w");
    std::FILE* model = std::fopen((resources / vtfmu::kModelPropertiesFile).c_str(), "w");
    if (settings == nullptr || model == nullptr) die("cannot write the kit FMU's resources");
    std::fprintf(model, "%s=com.veltra.vovazadivu.bench.Wide%d\n", vtfmu::kModelClassKey, n);
    std::fclose(settings);
    std::fclose(model);
    KitFmu entry{loadFmu(library.string()), "file://" + resources.string()};
    return made.emplace(key, std::move(entry)).first->second;
}

void kitStep(benchmark::State& state, KitPath path, bool attached) {
    const int n = static_cast<int>(state.range(0));
    KitFmu& kit = kitFmu(path, n);
    static int serial = 0;
    LibraryInstance instance(kit.fmu, "kit" + std::to_string(++serial), kit.location);
    if (attached) {
        libraryLoop(state, kit.fmu, instance.get(), n);
        return;
    }
    std::thread host([&] { libraryLoop(state, kit.fmu, instance.get(), n); });
    host.join();
}

// The kit model's own cost: the same steps through the kit's session in a
// Java loop, no JNI at all. Each iteration is one timed loop in Java; its
// time per step is the iteration's time.
void kitInJava(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    JNIEnv* e = env();
    jclass loop = e->FindClass("com/veltra/vovazadivu/bench/KitLoop");
    jmethodID nanos = loop ? e->GetStaticMethodID(loop, "nanosPerStep", "(Ljava/lang/String;II)D") : nullptr;
    if (nanos == nullptr) die("the kit's Java loop is not on the class path");
    jstring model = e->NewStringUTF(("com.veltra.vovazadivu.bench.Wide" + std::to_string(n)).c_str());
    for (auto _ : state) {
        const double perStep = e->CallStaticDoubleMethod(loop, nanos, model, n, 20000);
        if (e->ExceptionCheck() || !(perStep > 0)) {
            e->ExceptionClear();
            state.SkipWithError("the kit's Java loop failed");
            break;
        }
        state.SetIterationTime(perStep * 1e-9);
    }
    e->DeleteLocalRef(model);
    e->DeleteLocalRef(loop);
}

// Collects the medians (or single runs) and prints them as ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single) continue;
            // The Java loop times itself: its time is the one it reported.
            const bool selfTimed = run.run_name.function_name.rfind("kit/java", 0) == 0;
            times_[run.run_name.function_name + "/" + run.run_name.args] =
                selfTimed ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        const char* rows[][2] = {{"library/attached", "library, attached"},
                                 {"library/unattached", "library, unattached"},
                                 {"library+listener/attached", "library + listener, attached"},
                                 {"library+listener/unattached", "library + listener, unattached"}};
        char line[256];
        out << "\nCPU time of the stepping thread per step, medians\n";
        std::snprintf(line, sizeof line, "%-32s %6s %10s %10s %10s %10s %10s\n", "row", "n",
                      "ns", "x lean", "x floor", "x checked", "");
        out << line;
        for (int n : kSizes) {
            const std::string arg = std::to_string(n);
            const double lean = time("lean/" + arg);
            const double floor = time("floor/" + arg);
            const double checked = time("checked/" + arg);
            std::snprintf(line, sizeof line, "%-32s %6d %10.0f\n", "lean JNI step", n, lean);
            out << line;
            std::snprintf(line, sizeof line, "%-32s %6d %10.0f %10.2f\n", "same-calls floor", n,
                          floor, floor / lean);
            out << line;
            std::snprintf(line, sizeof line, "%-32s %6d %10.0f %10.2f %10.2f\n", "checked floor", n,
                          checked, checked / lean, checked / floor);
            out << line;
            for (const auto& row : rows) {
                const double t = time(std::string(row[0]) + "/" + arg);
                std::snprintf(line, sizeof line, "%-32s %6d %10.0f %10.2f %10.2f %10.2f\n", row[1],
                              n, t, t / lean, t / floor, t / checked);
                out << line;
            }
            const double quiet = time("library/attached/" + arg);
            const double heard = time("library+listener/attached/" + arg);
            std::snprintf(line, sizeof line, "%-32s %6d %10.2f\n",
                          "listener / no listener, attached", n, heard / quiet);
            out << line;
            const char* kitRows[][2] = {{"kit/java", "kit model alone, Java loop"},
                                        {"kit/batched/attached", "kit, batched, attached"},
                                        {"kit/batched/unattached", "kit, batched, unattached"},
                                        {"kit/plain/attached", "kit, plain protocol, attached"}};
            for (const auto& row : kitRows) {
                const double t = time(std::string(row[0]) + "/" + arg);
                if (t == 0.0) continue;
                std::snprintf(line, sizeof line, "%-32s %6d %10.0f %10.2f %10.2f %10.2f\n", row[1],
                              n, t, t / lean, t / floor, t / checked);
                out << line;
            }
            const double batched = time("kit/batched/attached/" + arg);
            const double unattached = time("kit/batched/unattached/" + arg);
            if (batched > 0 && unattached > 0) {
                std::snprintf(line, sizeof line, "%-32s %6d %10.2f\n",
                              "kit batched, unattached/attached", n, unattached / batched);
                out << line;
            }
        }
    }

private:
    double time(const std::string& key) const {
        const auto found = times_.find(key);
        return found == times_.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> times_;
};

void startJvm() {
    // The parallel session class first: the kit's jar, there for its Java
    // loop, holds a session class of the same name.
    vtfmu::VmArguments arguments(VTFMU_PARALLEL_JAR ":" VTFMU_KIT_JAR ":" VTFMU_WIDE_MODELS_JAR);
    arguments.option("-Xrs");
    JNIEnv* mainEnv = nullptr;
    if (arguments.createVm(&vm, &mainEnv) != JNI_OK) die("cannot start the Java VM");
}

// A copy of the library under another file name, so that it loads as a
// second library with state of its own.
std::string secondCopy() {
    namespace fs = std::filesystem;
    const fs::path dir = benchFolder();
    fs::create_directories(dir);
    const fs::path copy = dir / "libvtfmu-listened.so";
    fs::copy_file(VTFMU_LIBRARY_PATH, copy, fs::copy_options::overwrite_existing);
    return copy.string();
}

}  // namespace

int main(int argc, char** argv) {
    startJvm();
    prepareSession();
    quietFmu = loadFmu(VTFMU_LIBRARY_PATH);
    quietFmu.GetVersion();  // its trace channel now knows there is no in-process listener
    // The kit's copies too, before the listener is loaded: they are quiet rows.
    for (int n : kSizes) {
        for (KitPath path : {KitPath::batched, KitPath::plain}) kitFmu(path, n).fmu.GetVersion();
    }
    if (dlopen(VTFMU_LISTENER_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        die(std::string("cannot load the listener: ") + dlerror());
    }
    const std::string copy = secondCopy();
    listenedFmu = loadFmu(copy);

    for (int n : kSizes) {
        benchmark::RegisterBenchmark("lean", leanStep)->Arg(n);
        benchmark::RegisterBenchmark("floor", sameCallsFloor)->Arg(n);
        benchmark::RegisterBenchmark("checked", checkedFloor)->Arg(n);
        benchmark::RegisterBenchmark("library/attached", libraryStep, &quietFmu, "qa", true)
            ->Arg(n);
        benchmark::RegisterBenchmark("library/unattached", libraryStep, &quietFmu, "qu", false)
            ->Arg(n);
        benchmark::RegisterBenchmark("library+listener/attached", libraryStep, &listenedFmu, "la",
                                     true)->Arg(n);
        benchmark::RegisterBenchmark("library+listener/unattached", libraryStep, &listenedFmu,
                                     "lu", false)->Arg(n);
        benchmark::RegisterBenchmark("kit/java", kitInJava)->Arg(n)->UseManualTime()->Iterations(5);
        benchmark::RegisterBenchmark("kit/batched/attached", kitStep, KitPath::batched, true)->Arg(n);
        benchmark::RegisterBenchmark("kit/batched/unattached", kitStep, KitPath::batched, false)
            ->Arg(n);
        benchmark::RegisterBenchmark("kit/plain/attached", kitStep, KitPath::plain, true)->Arg(n);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(benchFolder(), ignored);
    std::fflush(stdout);
    std::_Exit(0);  // the VM stays up; its threads must not race the exit handlers
}
