// The thread-exit call through a thread-specific key with a destructor.
#include <pthread.h>

#include <atomic>

#include "platform/thread_exit.h"

namespace vt::platform {

namespace {

std::atomic<ThreadExitHook> exitHook{nullptr};

extern "C" void runExitHook(void* value) {
    if (ThreadExitHook hook = exitHook.load(std::memory_order_acquire)) hook(value);
}

// One key per loaded copy of the library (each FMU brings its own copy),
// made the first time a thread is armed. Its destructor runs when the copy
// is unloaded (dlclose) or at the end of the process: the key is deleted
// then, so that no thread that ends later calls into unmapped code. A
// deleted key's destructor is never run again, whatever values it held.
class ExitKey {
public:
    ExitKey() noexcept : made_(pthread_key_create(&key_, &runExitHook) == 0) {}
    ~ExitKey() {
        if (made_) pthread_key_delete(key_);
    }
    ExitKey(const ExitKey&) = delete;
    ExitKey& operator=(const ExitKey&) = delete;

    bool set(const void* value) const noexcept { return made_ && pthread_setspecific(key_, value) == 0; }

private:
    pthread_key_t key_{};
    bool made_;
};

const ExitKey& exitKey() noexcept {
    static const ExitKey key;
    return key;
}

}  // namespace

bool runAtThreadExit(ThreadExitHook hook, void* value) noexcept {
    exitHook.store(hook, std::memory_order_release);
    return exitKey().set(value);
}

}  // namespace vt::platform
