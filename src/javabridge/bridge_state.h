// What all instances share, and the one process-wide lock that guards it.
// A host may call different instances from different threads at once, so
// the shared state is a BridgeState that only a BridgeLock reaches: a caller
// without the lock has no way to name it.
#pragma once

#include <jni.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "javabridge/jni_util.h"
#include "javabridge/session_class.h"
#include "javabridge/thread_env.h"
#include "platform/path_alias.h"

namespace vt::bridge {

struct BridgeState {
    // The session object every instance talks to, and its class (looked up
    // once: it does not change for the life of the VM) with its instance
    // methods (null for one it lacks).
    GlobalRef<jobject> sessionObject;
    GlobalRef<jclass> sessionClass;
    MethodIds methodIds{};
    // Whether methodIds hold the lookups of sessionClass, and why the last
    // lookup of the class failed when it is there but unfit or unloadable.
    bool methodsChecked = false;
    std::string classProblem;
    // Why the last attempt to reach the VM failed (null: there is none).
    const char* unavailableReason = nullptr;

    // Instantiations attempted, as the trace counts them.
    std::int32_t instantiationCount = 0;
    // Models between a successful open and their close: the session object
    // goes with the last of them.
    int liveModels = 0;
    // The reason the last failed bridge operation left for the host.
    std::string lastError;

    // getProp's keys as Java strings, made once.
    std::array<GlobalRef<jstring>, 3> propertyKeys;

    // An FMU that brings its own classes: whether the session class comes
    // from its jars, the jars an instantiation named, the class loader
    // (while the class is in use), and second names of its files and
    // folders that the VM cannot spell, by their own names.
    bool ownClasses = false;
    std::vector<std::string> ownJars;
    GlobalRef<jobject> ownLoader;
    std::map<std::string, platform::PathAlias> ownAliases;
};

class BridgeLock;

// Proof of holding the bridge lock: only a BridgeLock makes one.
class LockToken {
    friend class BridgeLock;
    LockToken() noexcept = default;
};

// A value reached only with a LockToken.
template <typename T>
class Guarded {
public:
    T& operator()(const LockToken&) noexcept { return value_; }

private:
    T value_;
};

extern Guarded<BridgeState> bridgeState;

// Held for the whole of an export's Java work: one process-wide lock, so
// that an export's Java calls, the last error it leaves and the message that
// carries it stay together. Recursive, as a host's logger may call back into
// the library on the same thread. The outermost scope of a thread also owns
// that thread's JNIEnv for the call: it is obtained at most once (the first
// time a bridge call needs Java) and the thread is detached at the end when
// this call attached it. Nested scopes share what the outermost one obtained.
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
    BridgeState& state() const noexcept { return bridgeState(LockToken{}); }

private:
    static void acquire();
    // Detaches the thread when this call attached it, then unlocks.
    static void release(ThreadBridge& thread) noexcept;

    ThreadBridge* thread_;
};

// The VM this process runs, once found (null before): a process has one
// Java VM for its whole life. Not guarded: an atomic that only ever goes
// from null to the VM.
JavaVM* knownVm() noexcept;
void rememberVm(JavaVM* vm) noexcept;
// Undoes what this thread's export call obtained: its attachment and its env.
void releaseThread(ThreadBridge& thread) noexcept;

}  // namespace vt::bridge
