// The end of threads the library attached, where it meets the host's own
// shutdown: a host that destroys its Java VM while such threads still live,
// and a host that unloads the library while one lives. Each case runs in a
// child process (this program again, with only that case selected) that the
// parent watches: a hang fails the case after a time limit instead of
// holding up the run, and a crash fails it instead of ending the run.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge_jvm.h"

extern char** environ;

namespace {

using namespace vt::test;
using namespace vt::test::bridge;

constexpr const char* kChildVariable = "VTFMU_THREAD_EXIT_CHILD";

bool inChild() { return std::getenv(kChildVariable) != nullptr; }

// Runs this program again with only `test` selected. Its exit status, or -1
// when it was still running after `limit` and had to be killed.
int runChild(const std::string& test, std::chrono::seconds limit) {
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    setenv(kChildVariable, "1", 1);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    unsetenv(kChildVariable);
    if (spawned != 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr std::chrono::seconds kChildLimit{60};

// Threads that make one library call each, then wait, still attached by the
// library, until they are let go; then each runs `last`, if given, and ends.
class Workers {
public:
    Workers(int count, const std::function<void()>& call, const std::function<void()>& last = {}) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, call, last] {
                call();
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ++waiting_;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return released_; });
                }
                if (last) last();
            });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return waiting_ == count; });
    }
    ~Workers() { endAll(); }

    void endAll() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

// The parent's view: each case passes in its child, within the limit.
TEST(ThreadExit, AHostThatDestroysItsVmWhileLibraryAttachedThreadsLiveDoesNotHang) {
    if (inChild()) GTEST_SKIP() << "the parent's case";
    EXPECT_EQ(runChild("InChild.DestroyVmWhileLibraryAttachedThreadsLive", kChildLimit), 0)
        << "-1: DestroyJavaVM did not return";
}

TEST(ThreadExit, UnloadingTheLibraryWhileAThreadItAttachedLivesIsSafe) {
    if (inChild()) GTEST_SKIP() << "the parent's case";
    EXPECT_EQ(runChild("InChild.UnloadWhileALibraryAttachedThreadLives", kChildLimit), 0);
}

// DestroyJavaVM waits for every non-daemon thread: threads the library
// attached must not be among them. When they end after the VM is gone, their
// exit hook finds them detached and leaves them be.
TEST(InChild, DestroyVmWhileLibraryAttachedThreadsLive) {
    if (!inChild()) GTEST_SKIP() << "runs in a child process";
    fmi2Component c = instantiate("destroyed");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(fmu().SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    ASSERT_EQ(fmu().EnterInitializationMode(c), fmi2OK);
    ASSERT_EQ(fmu().ExitInitializationMode(c), fmi2OK);
    const jint liveBefore = liveJavaThreads();
    // What the workers' exit hook will be told once the VM is gone: not attached.
    std::atomic<int> answeredAttached{0};
    Workers workers(
        4,
        [c] {
            if (fmu().DoStep(c, 0.0, 0.5, fmi2True) != fmi2OK) ADD_FAILURE() << "a worker's step failed";
        },
        [&answeredAttached] {
            void* env = nullptr;
            if (testJvm()->GetEnv(&env, JNI_VERSION_1_8) != JNI_EDETACHED) ++answeredAttached;
        });
    EXPECT_EQ(liveJavaThreads(), liveBefore + 4) << "the workers are not attached while they wait";
    EXPECT_EQ(fmu().Terminate(c), fmi2OK);
    fmu().FreeInstance(c);
    EXPECT_EQ(testJvm()->DestroyJavaVM(), JNI_OK);
    workers.endAll();
    EXPECT_EQ(answeredAttached.load(), 0);
    std::fflush(stdout);
}

// The library's thread key goes with the library: a thread it attached that
// ends after the unload runs none of its code, and stays attached (the
// behaviour the README describes). A copy loaded again has its own key and
// detaches the threads it attaches.
TEST(InChild, UnloadWhileALibraryAttachedThreadLives) {
    if (!inChild()) GTEST_SKIP() << "runs in a child process";
    const std::string path = libraryPath();
    const auto load = [&path] { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); };
    struct Entries {
        fmi2InstantiateTYPE* instantiate;
        fmi2FreeInstanceTYPE* freeInstance;
    };
    const auto entries = [](void* handle) {
        return Entries{reinterpret_cast<fmi2InstantiateTYPE*>(dlsym(handle, "fmi2Instantiate")),
                       reinterpret_cast<fmi2FreeInstanceTYPE*>(dlsym(handle, "fmi2FreeInstance"))};
    };
    // An instantiation calls Java, so it attaches the thread; freeing the
    // instance leaves nothing of the session behind.
    const auto instantiateAndFree = [](const Entries& f, const char* name) {
        const fmi2CallbackFunctions callbacks = hostCallbacks();
        fmi2Component c = f.instantiate(name, fmi2CoSimulation, kGuid, kResources, &callbacks,
                                        fmi2False, fmi2False);
        if (c == nullptr) ADD_FAILURE() << name << ": fmi2Instantiate failed";
        f.freeInstance(c);
    };

    void* first = load();
    ASSERT_NE(first, nullptr) << dlerror();
    const Entries firstEntries = entries(first);
    ASSERT_NE(firstEntries.instantiate, nullptr);
    const jint liveBefore = liveJavaThreads();
    Workers survivor(1, [&] { instantiateAndFree(firstEntries, "survivor"); });
    EXPECT_EQ(liveJavaThreads(), liveBefore + 1);
    ASSERT_EQ(dlclose(first), 0);
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the library was not unloaded, so this case proves nothing";
    survivor.endAll();
    EXPECT_EQ(liveJavaThreads(), liveBefore + 1) << "the survivor is no longer attached";

    void* second = load();
    ASSERT_NE(second, nullptr) << dlerror();
    const Entries secondEntries = entries(second);
    std::thread([&] { instantiateAndFree(secondEntries, "reloaded"); }).join();
    EXPECT_EQ(liveJavaThreads(), liveBefore + 1) << "the reloaded copy left its thread attached";
    dlclose(second);
    std::fflush(stdout);
}

}  // namespace
