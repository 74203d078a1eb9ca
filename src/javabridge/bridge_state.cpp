#include "javabridge/bridge_state.h"

#include <atomic>

#include "platform/fast_mutex.h"

namespace vt::bridge {

Guarded<BridgeState> bridgeState;

namespace {

// Re-entry on one thread is counted in ThreadBridge::depth, so a plain mutex
// serves as the recursive lock.
platform::FastMutex bridgeMutex;

std::atomic<JavaVM*> vmOfProcess{nullptr};

}  // namespace

JavaVM* knownVm() noexcept { return vmOfProcess.load(std::memory_order_acquire); }

void rememberVm(JavaVM* vm) noexcept { vmOfProcess.store(vm, std::memory_order_release); }

void BridgeLock::acquire() { bridgeMutex.lock(); }

void releaseThread(ThreadBridge& thread) noexcept {
    // Local references need no frame: every one is deleted by the code that made it.
    if (thread.detachAtEnd) {
        // The VM we attached to is the known one; asking the list again could
        // only fail to find the VM that this very thread is attached to.
        if (JavaVM* vm = knownVm()) vm->DetachCurrentThread();
    }
    thread.env = nullptr;
    thread.detachAtEnd = false;
}

void BridgeLock::release(ThreadBridge& thread) noexcept {
    releaseThread(thread);
    bridgeMutex.unlock();
}

}  // namespace vt::bridge
