// A short soak: 100,000 session method calls from the main thread, which the
// VM knows and which never detaches. A JNI local reference kept past its
// call would pile up on this thread (-Xcheck:jni warns past 32 of them), and
// so would a local frame left pushed (counted); host memory, host blocks and
// the Java heap must not grow either.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_jvm.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

// Counts PushLocalFrame and PopLocalFrame made through one thread's
// environment, by giving that environment a copy of its function table with
// those two entries wrapped; the VM's own (checked) functions do the work.
class FrameCounter {
public:
    explicit FrameCounter(JNIEnv* env) : env_(env), original_(env->functions) {
        table_ = *original_;
        table_.PushLocalFrame = &push;
        table_.PopLocalFrame = &pop;
        real_ = original_;
        pushed_ = 0;
        popped_ = 0;
        env_->functions = &table_;
    }
    ~FrameCounter() { env_->functions = original_; }
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    static long pushed() { return pushed_; }
    static long popped() { return popped_; }

private:
    static jint JNICALL push(JNIEnv* env, jint capacity) {
        ++pushed_;
        return real_->PushLocalFrame(env, capacity);
    }
    static jobject JNICALL pop(JNIEnv* env, jobject result) {
        ++popped_;
        return real_->PopLocalFrame(env, result);
    }

    JNIEnv* env_;
    const JNINativeInterface_* original_;
    JNINativeInterface_ table_{};
    static inline const JNINativeInterface_* real_ = nullptr;
    static inline long pushed_ = 0;
    static inline long popped_ = 0;
};

class Soak : public ScriptedTest {};

TEST_F(Soak, HundredThousandCallsOnAnAttachedThreadLeaveNothingBehind) {
    // Per round: fmi2SetReal (getProp, setReal), fmi2GetReal (getProp twice)
    // and fmi2DoStep (getProp twice, doStepModel, getData): 8 session calls.
    constexpr int kCallsPerRound = 8;
    constexpr int kRounds = 100000 / kCallsPerRound;
    constexpr int kWarmUpRounds = 1000;
    // The call record of the session class grows with every call; it is
    // emptied regularly and before every measurement.
    constexpr int kRoundsPerReset = 500;

    fmi2Component c = instantiate("soak");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    Script::reset();

    // A local frame the library pushes and never pops holds nothing visible
    // (its references may all be deleted) but makes every later JNI call on
    // this thread slower. So the frames pushed and popped through this
    // thread's environment are counted, and must match after every call.
    const FrameCounter frames(testEnv());
    // The counter itself sees a frame pushed and popped through the table.
    ASSERT_EQ(testEnv()->PushLocalFrame(4), 0);
    testEnv()->PopLocalFrame(nullptr);
    ASSERT_EQ(FrameCounter::pushed(), 1) << "no frame seen: the counter does not work";
    ASSERT_EQ(FrameCounter::popped(), 1);
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(setReal(c, 4, round * 0.25), fmi2OK);
        double value = 0.0;
        const fmi2ValueReference vr = 3;
        ASSERT_EQ(fmu().GetReal(c, &vr, 1, &value), fmi2OK);
        ASSERT_EQ(fmu().DoStep(c, round * 0.5, 0.5, fmi2True), fmi2OK);
        ASSERT_EQ(FrameCounter::pushed(), FrameCounter::popped()) << "after round " << round;
    }
    // And whatever the library passed to Java is no longer held by it.
    traceCapture().clear();
    ASSERT_LE(Script::liveArguments(), 16);
    Script::reset();

    const jlong threadsBefore = threadsEverStarted();
    double time = 50.0;
    int failures = 0;
    std::size_t javaCalls = 0;
    auto run = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            failures += setReal(c, 4, round * 0.25) != fmi2OK;
            double value = 0.0;
            const fmi2ValueReference vr = 3;
            failures += fmu().GetReal(c, &vr, 1, &value) != fmi2OK;
            failures += fmu().DoStep(c, time, 0.5, fmi2True) != fmi2OK;
            time += 0.5;
            traceCapture().clear();
            if ((round + 1) % kRoundsPerReset == 0) {
                javaCalls += Script::calls().size();
                Script::reset();
            }
        }
        javaCalls += Script::calls().size();
        Script::reset();
        traceCapture().clear();
    };
    struct Measure {
        std::int64_t host;
        jlong java;
        std::size_t blocks;
    };
    auto measure = [] {
        return Measure{hostHeapInUse(), javaHeapInUse(), countingAllocator().outstanding()};
    };

    run(kWarmUpRounds);
    const Measure start = measure();
    const int half = (kRounds - kWarmUpRounds) / 2;
    run(half);
    const Measure middle = measure();
    run(kRounds - kWarmUpRounds - half);
    const Measure end = measure();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(javaCalls, static_cast<std::size_t>(kRounds) * kCallsPerRound);
    EXPECT_EQ(threadsEverStarted(), threadsBefore);  // nothing attached
    EXPECT_EQ(attachState(), JNI_OK);
    EXPECT_EQ(end.blocks, start.blocks);
    // The smallest block malloc hands out is 32 bytes: one kept per call
    // would add well over a MiB per half. The VM runs interpreted only here
    // (see bridge.cmake), so no compiler memory hides in these numbers.
    constexpr std::int64_t kHostSlack = 64 * 1024;
    constexpr jlong kJavaSlack = 64 * 1024;
    EXPECT_LT(middle.host - start.host, kHostSlack);
    EXPECT_LT(end.host - middle.host, kHostSlack);
    EXPECT_LT(end.java - start.java, kJavaSlack);
    std::printf("host heap in use: %lld, %lld, %lld; Java heap in use: %lld, %lld, %lld\n",
                static_cast<long long>(start.host), static_cast<long long>(middle.host),
                static_cast<long long>(end.host), static_cast<long long>(start.java),
                static_cast<long long>(middle.java), static_cast<long long>(end.java));

    fmu().FreeInstance(c);
    expectNothingOutstanding();
}

}  // namespace
