// The thread-exit call through a fiber-local slot with a callback. Windows
// runs those callbacks at a thread's end before its DLL_THREAD_DETACH
// notifications and outside the loader lock, so the hook may call into
// another DLL (the Java VM) without risking a loader-lock deadlock, as a
// DllMain could not.
#include <windows.h>

#include <atomic>

#include "platform/thread_exit.h"

namespace vt::platform {

namespace {

std::atomic<ThreadExitHook> exitHook{nullptr};
// Set when the slot is given back: FlsFree runs the callback for every
// thread's value on the freeing thread, where the hook must not run.
std::atomic<bool> unloading{false};

void WINAPI runExitHook(void* value) {
    if (value == nullptr || unloading.load(std::memory_order_acquire)) return;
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
        return slot_ != FLS_OUT_OF_INDEXES && FlsSetValue(slot_, value) != FALSE;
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
