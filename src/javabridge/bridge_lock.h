// The one process-wide lock of the bridge, and the proof of holding it.
#pragma once

#include "javabridge/thread_env.h"

namespace vt::bridge {

struct BridgeState;
class BridgeLock;

// Proof of holding the bridge lock: only a BridgeLock makes one.
class LockToken {
    friend class BridgeLock;
    LockToken() noexcept = default;
};

// Held for the whole of an export's Java work: one process-wide lock, so
// that an export's Java calls, the last error it leaves and the message that
// carries it stay together. Recursive, as a host's logger may call back into
// the library on the same thread. The outermost scope of a thread also owns
// that thread's JNIEnv for the call: it is obtained at most once (the first
// time a bridge call needs Java) and forgotten at the end, so that each
// export call asks the VM afresh. A thread this library attached stays
// attached until it ends. Nested scopes share what the outermost one obtained.
class BridgeLock {
public:
    // Only the outermost scope of a thread touches the lock; nested ones,
    // several per step, cost a count.
    BridgeLock() : thread_(&threadBridge) {
        if (thread_->depth == 0) acquire();
        ++thread_->depth;
    }
    ~BridgeLock() {
        if (--thread_->depth == 0) release(*thread_);
    }
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;

    // This thread's share of the bridge, found once per scope.
    ThreadBridge& thread() const noexcept { return *thread_; }
    // The shared state (javabridge/bridge_state.h).
    BridgeState& state() const noexcept;

private:
    static void acquire();
    // Forgets the thread's env (detaching it only where its end cannot),
    // then unlocks.
    static void release(ThreadBridge& thread) noexcept;

    ThreadBridge* thread_;
};

}  // namespace vt::bridge
