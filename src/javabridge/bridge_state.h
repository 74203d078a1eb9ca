// What all instances share. A host may call different instances from
// different threads at once, so the shared state is a BridgeState that only
// a BridgeLock reaches: a caller without the lock has no way to name it.
#pragma once

#include <jni.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "javabridge/jni_util.h"
#include "javabridge/session_class.h"
#include "javabridge/bridge_lock.h"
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

// A value reached only with a LockToken.
template <typename T>
class Guarded {
public:
    T& operator()(const LockToken&) noexcept { return value_; }

private:
    T value_;
};

extern Guarded<BridgeState> bridgeState;

inline BridgeState& BridgeLock::state() const noexcept { return bridgeState(LockToken{}); }

// The VM this process runs, once found (null before): a process has one
// Java VM for its whole life. Not guarded: an atomic that only ever goes
// from null to the VM.
JavaVM* knownVm() noexcept;
void rememberVm(JavaVM* vm) noexcept;
// Forgets the env this thread's export call obtained, and detaches the thread
// when the call attached it without a detach at the thread's end.
void releaseThread(ThreadBridge& thread) noexcept;

}  // namespace vt::bridge
