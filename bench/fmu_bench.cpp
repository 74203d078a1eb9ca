// Costs a host pays per call on a long run: a co-simulation step through the
// Java model, value access, a call log that the category filter suppresses,
// and the always-on trace when no viewer listens.
//
//   build/bench/vtfmu_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fmi2/fmi2Functions.h"
#include "vtfmu/facts.h"
#include "vtfmu/vm_arguments.h"

namespace {

struct Library {
    void* handle = dlopen(VTFMU_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    template <typename T>
    T* get(const char* name) const {
        auto* fn = reinterpret_cast<T*>(dlsym(handle, name));
        if (fn == nullptr) {
            std::fprintf(stderr, "missing export %s\n", name);
            std::exit(2);
        }
        return fn;
    }
};

const Library& library() {
    static Library lib;
    if (lib.handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", VTFMU_LIBRARY_PATH, dlerror());
        std::exit(2);
    }
    return lib;
}

void quietLogger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}

JavaVM* startJvm() {
    vtfmu::VmArguments arguments(VTFMU_DEMO_JAR);
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (arguments.createVm(&vm, &env) != JNI_OK) {
        std::fprintf(stderr, "cannot start the Java VM\n");
        std::exit(2);
    }
    return vm;
}

class Instance {
public:
    explicit Instance(fmi2Type type, fmi2Boolean loggingOn = fmi2False) {
        callbacks_ = {quietLogger, std::calloc, std::free, nullptr, nullptr};
        const std::string resources = std::string("file://") + VTFMU_DEMO_RESOURCES;
        c_ = library().get<fmi2InstantiateTYPE>("fmi2Instantiate")(
            "bench", type, vtfmu::kGuid, resources.c_str(),
            &callbacks_, fmi2False, loggingOn);
        if (c_ == nullptr) {
            std::fprintf(stderr, "fmi2Instantiate failed\n");
            std::exit(2);
        }
        library().get<fmi2SetupExperimentTYPE>("fmi2SetupExperiment")(c_, fmi2False, 0, 0,
                                                                       fmi2False, 0);
        library().get<fmi2EnterInitializationModeTYPE>("fmi2EnterInitializationMode")(c_);
        library().get<fmi2ExitInitializationModeTYPE>("fmi2ExitInitializationMode")(c_);
    }
    ~Instance() { library().get<fmi2FreeInstanceTYPE>("fmi2FreeInstance")(c_); }
    fmi2Component get() const { return c_; }

private:
    fmi2CallbackFunctions callbacks_{};
    fmi2Component c_ = nullptr;
};

void BM_DoStep(benchmark::State& state) {
    Instance instance(fmi2CoSimulation);
    auto* doStep = library().get<fmi2DoStepTYPE>("fmi2DoStep");
    double t = 0.0;
    const double h = 1e-3;
    for (auto _ : state) {
        if (doStep(instance.get(), t, h, fmi2True) != fmi2OK) state.SkipWithError("step failed");
        t += h;
    }
}
BENCHMARK(BM_DoStep);

void BM_SetRealThenGetReal(benchmark::State& state) {
    Instance instance(fmi2CoSimulation);
    auto* setReal = library().get<fmi2SetRealTYPE>("fmi2SetReal");
    auto* getReal = library().get<fmi2GetRealTYPE>("fmi2GetReal");
    const fmi2ValueReference input = 4;
    const fmi2ValueReference outputs[2] = {0, 1};
    double values[2];
    double force = 0.0;
    for (auto _ : state) {
        force += 1.0;
        setReal(instance.get(), &input, 1, &force);
        getReal(instance.get(), outputs, 2, values);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_SetRealThenGetReal);

// fmi2SetTime makes no Java call: what remains is the guard, the category
// filter and the trace. Filtered out versus sent to a logger that drops it.
void BM_CallLog(benchmark::State& state) {
    Instance instance(fmi2ModelExchange, state.range(0) ? fmi2True : fmi2False);
    auto* setTime = library().get<fmi2SetTimeTYPE>("fmi2SetTime");
    double t = 0.0;
    for (auto _ : state) {
        t += 1e-3;
        setTime(instance.get(), t);
    }
    state.SetLabel(state.range(0) ? "call log sent" : "call log filtered out");
}
BENCHMARK(BM_CallLog)->Arg(0)->Arg(1);

// One trace line and nothing else, with no viewer listening: the channel
// must cost a send attempt, never a wait.
void BM_TraceWithoutViewer(benchmark::State& state) {
    auto* getVersion = library().get<fmi2GetVersionTYPE>("fmi2GetVersion");
    for (auto _ : state) benchmark::DoNotOptimize(getVersion());
}
BENCHMARK(BM_TraceWithoutViewer);

}  // namespace

int main(int argc, char** argv) {
    startJvm();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
