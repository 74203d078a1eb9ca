// The thread-exit call through a fiber-local slot with a callback. Windows
// (and Wine) run those callbacks at a thread's end before the
// DLL_THREAD_DETACH notifications, which run under the loader lock: a
// DllMain that called into another DLL (the Java VM) there would risk a
// loader-lock deadlock.
#include <windows.h>

#include <atomic>
#include <new>

#include "platform/thread_exit.h"

namespace vt::platform {

namespace {

std::atomic<ThreadExitHook> exitHook{nullptr};
// Set when the slot is given back: FlsFree runs the callback for every
// thread's value on the freeing thread, where the hook must not run.
std::atomic<bool> unloading{false};

// A slot's value belongs to a fiber, and a fiber may be deleted from another
// thread than the one that armed it, which then runs the callback: the hook
// runs only on the thread it was armed on.
struct Armed {
    void* value;
    DWORD thread;
};

void WINAPI runExitHook(void* data) {
    auto* armed = static_cast<Armed*>(data);
    if (armed == nullptr) return;
    const bool here = !unloading.load(std::memory_order_acquire) && armed->thread == GetCurrentThreadId();
    void* const value = armed->value;
    delete armed;
    if (!here) return;
    if (ThreadExitHook hook = exitHook.load(std::memory_order_acquire)) hook(value);
}

// One slot per loaded copy of the library, taken the first time a thread is
// armed and freed when the copy is unloaded (FreeLibrary) or the process
// ends, after which no callback of this copy runs.
class ExitSlot {
public:
    ExitSlot() noexcept : slot_(FlsAlloc(&runExitHook)) {}
    ~ExitSlot() {
        if (slot_ == FLS_OUT_OF_INDEXES) return;
        unloading.store(true, std::memory_order_release);
        FlsFree(slot_);
    }
    ExitSlot(const ExitSlot&) = delete;
    ExitSlot& operator=(const ExitSlot&) = delete;

    bool set(void* value) const noexcept {
        if (slot_ == FLS_OUT_OF_INDEXES) return false;
        if (auto* armed = static_cast<Armed*>(FlsGetValue(slot_))) {
            *armed = Armed{value, GetCurrentThreadId()};
            return true;
        }
        auto* armed = new (std::nothrow) Armed{value, GetCurrentThreadId()};
        if (armed == nullptr) return false;
        if (FlsSetValue(slot_, armed) == FALSE) {
            delete armed;
            return false;
        }
        return true;
    }

private:
    DWORD slot_;
};

const ExitSlot& exitSlot() noexcept {
    static const ExitSlot slot;
    return slot;
}

}  // namespace

bool runAtThreadExit(ThreadExitHook hook, void* value) noexcept {
    exitHook.store(hook, std::memory_order_release);
    return exitSlot().set(value);
}

}  // namespace vt::platform
