// The calling thread's attachment to the Java VM that the host runs, and the
// one process-wide session object every instance talks to.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "javabridge/bridge_state.h"
#include "javabridge/java_exception.h"
#include "javabridge/session_class.h"

namespace vt::bridge {

// Finds the VM and this thread's JNIEnv for an instantiation, attaching the
// thread when the VM does not know it yet.
bool obtainJavaForSetup(BridgeState& state);
// Empty when a session object was made; otherwise why none was.
std::string createSessionObject(BridgeState& state);
std::string getJavaProperty(const char* key);

// Why this thread has no JNIEnv after obtainJavaForSetup or an AttachScope
// failed, in words a host's user can act on.
std::string javaUnavailableReason(const BridgeState& state);
// Why the session class could not be found, in the same words.
std::string sessionClassMissingReason(const BridgeState& state);

// Drops the session object (after the last instance is freed).
void releaseSession(BridgeState& state);
// Drops the cached session class, so that the next lookup finds it anew.
void forgetSessionClass(BridgeState& state);

// One bridge call: makes sure the calling thread holds the bridge lock and
// its JNIEnv (obtained once per export call), and resolves the session class
// while it has not been found. The destructor undoes what it did itself.
class AttachScope {
public:
    // Inside an export that has its env and a known session class, a scope
    // is a count: the common case of every nested bridge call.
    AttachScope() {
        ThreadBridge& thread = lock_.thread();
        if (thread.env == nullptr || !lock_.state().sessionClass) obtain(thread);
        env_ = thread.env;
    }
    struct ForSetup {};
    explicit AttachScope(ForSetup);  // obtainJavaForSetup instead of a plain attachment
    ~AttachScope() = default;
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

    bool ok() const noexcept { return env_ != nullptr; }
    bool setupSucceeded() const noexcept { return setupOk_; }
    // The calling thread's JNIEnv (null when it could not be obtained).
    JNIEnv* env() const noexcept { return env_; }
    BridgeState& state() const noexcept { return lock_.state(); }

private:
    // The thread's env, then the session class while it has not been found.
    void obtain(ThreadBridge& thread);

    BridgeLock lock_;
    JNIEnv* env_ = nullptr;
    bool setupOk_ = false;
};

// An instance's name as a Java string, made once for all the calls made on
// its behalf.
struct JavaName {
    GlobalRef<jstring> text;
};

// An instance's name for the Java calls made on its behalf: its text, and
// its Java string (null: each call makes a string of its own from the text).
struct InstanceName {
    const char* text;
    const JavaName* java;
};

// The instance's Java name, or null when it could not be made (callers then
// make a local string per call). Freed with freeJavaName inside a bridge scope.
JavaName* makeJavaName(const char* text);
void freeJavaName(JavaName* name) noexcept;

}  // namespace vt::bridge
