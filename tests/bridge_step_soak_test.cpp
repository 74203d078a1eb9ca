// The long-run soak: one co-simulation instance stepped on the main thread,
// which the VM knows, then as often on a native thread the VM does not know,
// for which the library attaches and detaches around every call. Resident
// memory, the host heap, the Java heap after a full collection, the live
// Java and process threads and the host blocks are printed before and after
// each phase and must stay flat.
//
// Steps per phase: $VTFMU_SOAK_STEPS, 20,000 by default (CTest); the long
// run is VTFMU_SOAK_STEPS=1000000 (see the README).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "bridge_fmu_folder.h"
#include "bridge_jvm.h"
#include "process.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

long stepsPerPhase() {
    const char* text = std::getenv("VTFMU_SOAK_STEPS");
    const long steps = text != nullptr ? std::strtol(text, nullptr, 10) : 20000;
    return steps > 0 ? steps : 20000;
}

struct Snapshot {
    std::int64_t residentKb;
    std::int64_t hostHeap;
    jlong javaHeap;
    jint javaThreads;
    std::int64_t processThreads;
    std::size_t hostBlocks;
};

// The Java heap after full collections, once the VM's reference handler
// has had time to clear what the last one found: the least of a few.
jlong settledJavaHeap() {
    jlong least = javaHeapInUse();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        least = std::min(least, javaHeapInUse());
    }
    return least;
}

// On an attached thread only (the Java numbers are read through JNI).
Snapshot snapshot() {
    const jlong javaHeap = settledJavaHeap();
    return Snapshot{procStatus("VmRSS"), hostHeapInUse(),       javaHeap,
                    liveJavaThreads(),   procStatus("Threads"), countingAllocator().outstanding()};
}

void print(const char* phase, long steps, double seconds, const Snapshot& before,
           const Snapshot& after) {
    std::printf(
        "%s, %ld steps in %.1f s (%.1f us/step):\n"
        "  resident memory          %8lld -> %8lld kB\n"
        "  host heap in use         %8lld -> %8lld bytes\n"
        "  Java heap after full GC  %8lld -> %8lld bytes\n"
        "  live Java threads        %8d -> %8d\n"
        "  process threads          %8lld -> %8lld\n"
        "  host blocks outstanding  %8zu -> %8zu\n",
        phase, steps, seconds, seconds * 1e6 / static_cast<double>(steps),
        static_cast<long long>(before.residentKb), static_cast<long long>(after.residentKb),
        static_cast<long long>(before.hostHeap), static_cast<long long>(after.hostHeap),
        static_cast<long long>(before.javaHeap), static_cast<long long>(after.javaHeap),
        before.javaThreads, after.javaThreads, static_cast<long long>(before.processThreads),
        static_cast<long long>(after.processThreads), before.hostBlocks, after.hostBlocks);
    std::fflush(stdout);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// What may grow over a phase however long it is; one leaked byte per step
// would pass none of these at a million steps.
constexpr std::int64_t kResidentSlackKb = 16 * 1024;
constexpr std::int64_t kHostHeapSlack = 512 * 1024;
constexpr jlong kJavaHeapSlack = 512 * 1024;

void expectFlat(const Snapshot& before, const Snapshot& after) {
    // The address sanitizer keeps freed blocks in quarantine and has malloc
    // statistics of its own: host memory says nothing there.
    if (!kAddressSanitizer) {
        EXPECT_LT(after.residentKb - before.residentKb, kResidentSlackKb);
        EXPECT_LT(after.hostHeap - before.hostHeap, kHostHeapSlack);
    }
    EXPECT_LT(after.javaHeap - before.javaHeap, kJavaHeapSlack);
    EXPECT_EQ(after.javaThreads, before.javaThreads);
    EXPECT_EQ(after.processThreads, before.processThreads);
    EXPECT_EQ(after.hostBlocks, before.hostBlocks);
}

class StepSoak : public ScriptedTest {
protected:
    // One step as a host takes it: the input, then the step. Counts failures.
    void step() {
        failures_ += setReal(c_, 4, std::sin(time_)) != fmi2OK;
        failures_ += fmu().DoStep(c_, time_, kStep, fmi2True) != fmi2OK;
        time_ += kStep;
    }
    void steps(long n) {
        for (long i = 0; i < n; ++i) step();
    }

    static constexpr double kStep = 0.001;
    fmi2Component c_ = nullptr;
    double time_ = 0.0;
    long failures_ = 0;
};

TEST_F(StepSoak, AttachedThenUnattachedThreadKeepsMemoryAndThreadsFlat) {
    const long n = stepsPerPhase();
    // Compiled code, class data and malloc arenas settle first.
    const long warmUp = std::min<long>(std::max<long>(n / 10, 2000), 20000);
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    };

    c_ = instantiate("soak");
    ASSERT_NE(c_, nullptr);
    ASSERT_EQ(fmu().SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c_), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c_), fmi2OK);
    Script::reset();
    Script::setRecording(false);
    const Snapshot start = snapshot();

    steps(warmUp);
    traceCapture().clear();
    const Snapshot attachedBefore = snapshot();
    auto began = Clock::now();
    for (long done = 0; done < n; done += 1000) {
        steps(std::min<long>(1000, n - done));
        traceCapture().clear();  // the test's own trace sink keeps every line
    }
    const double attachedSeconds = seconds(began);
    const Snapshot attachedAfter = snapshot();
    print("attached thread", n, attachedSeconds, attachedBefore, attachedAfter);
    EXPECT_EQ(attachState(), JNI_OK);

    // The worker warms up, waits while the main thread measures, steps, and
    // waits again, so that both measurements see it alive and attached (by
    // the library, from its first call until it ends).
    std::promise<void> warmedUp, goOn, stepped, finish;
    jint workerAttachState = JNI_OK;
    std::thread worker([&] {
        steps(warmUp);
        warmedUp.set_value();
        goOn.get_future().wait();
        for (long done = 0; done < n; done += 1000) {
            steps(std::min<long>(1000, n - done));
            traceCapture().clear();
        }
        workerAttachState = attachState();
        stepped.set_value();
        finish.get_future().wait();
    });
    warmedUp.get_future().wait();
    traceCapture().clear();
    const Snapshot unattachedBefore = snapshot();
    began = Clock::now();
    goOn.set_value();
    stepped.get_future().wait();
    const double unattachedSeconds = seconds(began);
    traceCapture().clear();
    const Snapshot unattachedAfter = snapshot();
    finish.set_value();
    worker.join();
    print("unattached thread", n, unattachedSeconds, unattachedBefore, unattachedAfter);

    EXPECT_EQ(failures_, 0);
    EXPECT_EQ(workerAttachState, JNI_OK);
    expectFlat(attachedBefore, attachedAfter);
    expectFlat(unattachedBefore, unattachedAfter);
    // Two steps' worth of calls at the least reached Java every step.
    EXPECT_GE(Script::callCount(), 2 * 2 * (n + warmUp));

    fmu().FreeInstance(c_);
    const Snapshot end = snapshot();
    std::printf(
        "whole run: resident memory %lld -> %lld kB, live Java threads %d -> %d, "
        "host blocks outstanding after fmi2FreeInstance: %zu\n",
        static_cast<long long>(start.residentKb), static_cast<long long>(end.residentKb),
        start.javaThreads, end.javaThreads, end.hostBlocks);
    EXPECT_EQ(end.javaThreads, start.javaThreads);
    expectNothingOutstanding();
}

// The demo FMU as packaged, on the kit's batched path (one Java call per
// fmi2SetReal and per step): the input, the step and both outputs, on the
// main thread and then on a native thread the VM did not know.
TEST(KitStepSoak, BatchedPathKeepsMemoryAndThreadsFlat) {
    const char* demo = std::getenv("VTFMU_OWN_VM_DEMO");
    if (demo == nullptr) GTEST_SKIP() << "no packaged demo FMU in this build (VTFMU_OWN_VM_DEMO)";
    const long n = stepsPerPhase();
    const long warmUp = std::min<long>(std::max<long>(n / 10, 2000), 20000);
    vt::tools_test::TempDir dir;
    own::LoadedFmu fmu(own::copyFmu(dir, demo, "demo", ""));
    fmi2Component c = fmu.instantiate("kit-soak");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu.SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu.EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu.ExitInitializationMode(c), fmi2OK);

    double time = 0.0;
    long failures = 0;
    const fmi2ValueReference force = 4, outputs[] = {0, 1};
    const auto steps = [&](long count) {
        for (long done = 0; done < count; ++done) {
            const double value = std::sin(time);
            double read[2];
            failures += fmu.SetReal(c, &force, 1, &value) != fmi2OK;
            failures += fmu.DoStep(c, time, 0.001, fmi2True) != fmi2OK;
            failures += fmu.GetReal(c, outputs, 2, read) != fmi2OK;
            time += 0.001;
            if (done % 1000 == 999) traceCapture().clear();
        }
    };
    traceCapture().clear();
    steps(10);
    std::size_t batchedSteps = 0;
    for (const std::string& line : traceCapture().texts()) batchedSteps += line == "j_doStepBatched...";
    EXPECT_EQ(batchedSteps, 10u) << "the demo FMU does not take the batched path";

    steps(warmUp);
    traceCapture().clear();
    const Snapshot attachedBefore = snapshot();
    using Clock = std::chrono::steady_clock;
    auto began = Clock::now();
    steps(n);
    const double attachedSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    traceCapture().clear();
    const Snapshot attachedAfter = snapshot();
    print("kit, batched, attached thread", n, attachedSeconds, attachedBefore, attachedAfter);

    std::promise<void> warmedUp, goOn, stepped, finish;
    std::thread worker([&] {
        steps(warmUp);
        warmedUp.set_value();
        goOn.get_future().wait();
        steps(n);
        stepped.set_value();
        finish.get_future().wait();
    });
    warmedUp.get_future().wait();
    traceCapture().clear();
    const Snapshot unattachedBefore = snapshot();
    began = Clock::now();
    goOn.set_value();
    stepped.get_future().wait();
    const double unattachedSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    traceCapture().clear();
    const Snapshot unattachedAfter = snapshot();
    finish.set_value();
    worker.join();
    print("kit, batched, unattached thread", n, unattachedSeconds, unattachedBefore, unattachedAfter);

    EXPECT_EQ(failures, 0);
    expectFlat(attachedBefore, attachedAfter);
    expectFlat(unattachedBefore, unattachedAfter);
    fmu.FreeInstance(c);
}

}  // namespace
