// Instances of one library driven from several host threads at once, as
// co-simulation masters do: each thread instantiates, steps and frees its
// own instances, in parallel with the others, with threads the host keeps
// attached to the Java VM, with threads the VM does not know (which the
// library attaches once and detaches when they end), and with both at once. Every value
// is checked against what the session class computes from that instance's
// own inputs, so a value that strays from one instance to another, a refused
// call or a JNI warning (CTest watches the VM's output) fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_jvm.h"

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

constexpr int kThreads = 4;
constexpr int kRounds = 3;  // instantiations per thread, each released again
constexpr int kSteps = 400;

class Failures {
public:
    void add(const std::string& what) {
        if (count_.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            first_ = what;
        }
    }
    int count() const { return count_.load(); }
    std::string first() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    std::atomic<int> count_{0};
    mutable std::mutex mutex_;
    std::string first_;
};

// One host thread's share of the run. Returns early at its first failure.
void drive(int thread, bool hostAttached, Failures& failures) {
    JNIEnv* env = nullptr;
    if (hostAttached &&
        testJvm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        failures.add("AttachCurrentThread failed");
        return;
    }
    // Attached from its first call on: by the host, or by the library until
    // the thread ends.
    const jint expectedState = JNI_OK;
    const auto fail = [&](const std::string& what) {
        std::ostringstream text;
        text << "thread " << thread << ": " << what;
        failures.add(text.str());
    };
    const auto check = [&](fmi2Status status, const char* call) {
        if (status == fmi2OK) return true;
        fail(std::string(call) + " returned " + std::to_string(status));
        return false;
    };
    for (int round = 0; round < kRounds && failures.count() == 0; ++round) {
        // Different dimensions per thread: a value read through another
        // instance's layout would not even land in the right place.
        const int n = 2 + 3 * thread;
        const std::string name =
            "t" + std::to_string(thread) + "r" + std::to_string(round) + ":" + std::to_string(n);
        fmi2Component c = instantiate(name.c_str());
        if (c == nullptr) {
            fail("fmi2Instantiate " + name + " failed");
            break;
        }
        bool ok = check(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0),
                        "fmi2SetupExperiment") &&
                  check(fmu().EnterInitializationMode(c), "fmi2EnterInitializationMode") &&
                  check(fmu().ExitInitializationMode(c), "fmi2ExitInitializationMode");
        std::vector<fmi2ValueReference> inputRefs(n);
        std::vector<fmi2ValueReference> allRefs(3 * n);
        for (int k = 0; k < n; ++k) inputRefs[k] = static_cast<fmi2ValueReference>(2 * n + k);
        for (int k = 0; k < 3 * n; ++k) allRefs[k] = static_cast<fmi2ValueReference>(k);
        std::vector<double> inputs(n);
        std::vector<double> values(3 * n);
        const double h = 0.25;
        for (int step = 0; ok && step < kSteps; ++step) {
            const double t = step * h;
            for (int k = 0; k < n; ++k) inputs[k] = thread * 1000.0 + round * 100.0 + step + k * 1e-3;
            ok = check(fmu().SetReal(c, inputRefs.data(), n, inputs.data()), "fmi2SetReal") &&
                 check(fmu().DoStep(c, t, h, fmi2True), "fmi2DoStep") &&
                 check(fmu().GetReal(c, allRefs.data(), allRefs.size(), values.data()),
                       "fmi2GetReal");
            for (int k = 0; ok && k < n; ++k) {
                const double expected = 2 * inputs[k] + t + h;
                if (values[k] != expected || values[n + k] != expected ||
                    values[2 * n + k] != inputs[k]) {
                    std::ostringstream what;
                    what.precision(17);
                    what << name << " step " << step << " k " << k << ": output " << values[k]
                         << ", copy " << values[n + k] << ", input " << values[2 * n + k]
                         << "; expected " << expected << " from input " << inputs[k];
                    fail(what.str());
                    ok = false;
                }
            }
            if (ok && step % 50 == 0 && attachState() != expectedState) {
                fail("the thread is not attached between its calls");
                ok = false;
            }
        }
        if (ok) check(fmu().Terminate(c), "fmi2Terminate");
        fmu().FreeInstance(c);
    }
    if (hostAttached) testJvm()->DetachCurrentThread();
}

enum class Attached { byHost, byLibrary, both };

class ParallelInstances : public RecorderTest {
protected:
    static void run(Attached attached) {
        Failures failures;
        const jint liveBefore = liveJavaThreads();
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            const bool hostAttached =
                attached == Attached::byHost || (attached == Attached::both && i % 2 == 0);
            threads.emplace_back(drive, i, hostAttached, std::ref(failures));
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(failures.count(), 0) << failures.first();
        // Each thread detached at its end, by the host or by the library.
        EXPECT_EQ(liveJavaThreads(), liveBefore);
        // Errors always reach the logger; logging is off, so nothing else does.
        EXPECT_EQ(logRecorder().size(), 0u) << ::testing::PrintToString(logRecorder().texts());
        expectNothingOutstanding();
    }
};

TEST_F(ParallelInstances, ThreadsTheHostKeepsAttached) { run(Attached::byHost); }

TEST_F(ParallelInstances, ThreadsTheVmDoesNotKnow) { run(Attached::byLibrary); }

TEST_F(ParallelInstances, ThreadsOfBothKindsAtOnce) { run(Attached::both); }

// The bridge lock, checked for certain rather than by chance: two threads
// step their own instance at the same moment, and the session class holds
// each step open until another call comes in (or 0.3 s pass). With the lock
// taken none can come in; without it the other thread's step always does,
// and the session class then fails that call and every later one.
TEST_F(ParallelInstances, NoTwoCallsOfTheSessionClassAreEverInFlightAtOnce) {
    Failures failures;
    std::atomic<int> ready{0};
    auto stepTogether = [&](int thread) {
        const std::string name = "overlap" + std::to_string(thread) + ":1";
        fmi2Component c = instantiate(name.c_str());
        if (c == nullptr) {
            failures.add("fmi2Instantiate " + name + " failed");
            ready.fetch_add(1);
            return;
        }
        bool ok = fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0) == fmi2OK &&
                  fmu().EnterInitializationMode(c) == fmi2OK && fmu().ExitInitializationMode(c) == fmi2OK;
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int step = 0; ok && step < 3; ++step) {
            if (fmu().DoStep(c, step * 0.5, 0.5, fmi2True) != fmi2OK) {
                failures.add(name + ": step " + std::to_string(step) + " refused");
                ok = false;
            }
        }
        if (!ok && failures.count() == 0) failures.add(name + ": set-up refused");
        fmu().FreeInstance(c);
    };
    std::thread first(stepTogether, 0);
    std::thread second(stepTogether, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures.count(), 0) << failures.first() << "; the library's messages: "
                                   << ::testing::PrintToString(logRecorder().texts());
    expectNothingOutstanding();
}

}  // namespace
