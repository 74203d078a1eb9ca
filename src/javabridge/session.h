// The Java VM that the host runs, the calling thread's attachment to it, and
// the one process-wide session object every instance talks to.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "javabridge/session_class.h"

namespace vt::bridge {

// Process-wide bridge state, shared by all instances. A host may call
// different instances from different threads at once, so all of it is read
// and written only inside a BridgeLock (which every AttachScope holds).
extern jobject veltrasim;  // global reference, or null
extern std::int32_t counter;
extern std::string lastError;

// What one thread holds while it is inside the library's Java work. Only
// that thread ever reads it, so its JNIEnv is never used elsewhere. Read a
// few times by every bridge call: inline, constant-initialised.
struct ThreadBridge {
    JNIEnv* env;
    int depth;      // BridgeLock nesting on this thread
    bool attached;  // this export call attached the thread
};
inline thread_local ThreadBridge threadBridge{nullptr, 0, false};

// The calling thread's JNIEnv while one of its scopes below holds it; null
// outside them and when it could not be obtained. Never shared by threads.
inline JNIEnv* threadEnv() noexcept { return threadBridge.env; }
// The session class as a global reference once a lookup has found it; null
// before. It does not change for the life of the VM, so it is looked up once.
// Read before every Java call, so the read is inline; guarded by the bridge lock.
extern jclass sessionClassRef;
inline jclass sessionClass() noexcept { return sessionClassRef; }
// Its instance methods, looked up together with it; null for one it lacks.
extern MethodIds sessionMethodIds;

// Held for the whole of an export's Java work: one process-wide lock, so
// that an export's Java calls, the last error it leaves and the message that
// carries it stay together. Recursive, as a host's logger may call back into
// the library on the same thread. The outermost scope of a thread also owns
// that thread's JNIEnv for the call: it attaches the thread at most once (the
// first time a bridge call needs Java) and detaches it at the end, when it
// attached it. Nested scopes share what the outermost one obtained.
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

private:
    static void acquire();
    // Detaches the thread when this call attached it, then unlocks.
    static void release(ThreadBridge& thread) noexcept;

    ThreadBridge* thread_;
};

// java_setup finds the VM and this thread's JNIEnv for an instantiation,
// attaching the thread when the VM does not know it yet.
bool java_setup();
// Empty when a session object was made; otherwise why none was.
std::string veltrasim_setup();
std::string getJavaProperty(const char* key);

// Traces `text`, describes and clears the pending exception, and returns
// its description (never empty).
std::string describeJavaException(JNIEnv* env, const char16_t* text);
// Describes and clears a pending Java exception after tracing `text`.
// Returns the exception's own description; empty, with nothing built, when
// none was pending: the common case costs one ExceptionCheck.
inline std::string checkJavaException(JNIEnv* env, const char16_t* text) {
    if (env == nullptr || !env->ExceptionCheck()) return {};
    return describeJavaException(env, text);
}
// The same on the calling thread's env.
std::string checkJavaException(const char16_t* text);
// Clears an exception that only confirms a failure already traced, such as
// the NoSuchMethodError of an optional method.
void clearJavaException() noexcept;

void setLastError(const std::string& text);
void clearLastError();

// Why this thread has no JNIEnv after java_setup or an AttachScope failed,
// in words a host's user can act on.
std::string javaUnavailableReason();
// Why the session class could not be found, in the same words.
std::string sessionClassMissingReason();

// Drops the session object (after the last instance is freed).
void releaseSession();
// Drops the cached session class, so that the next lookup finds it anew.
void forgetSessionClass();

// One bridge call: makes sure the calling thread holds the bridge lock and
// its JNIEnv (obtained once per export call), and resolves the session class
// while it has not been found. The destructor undoes what it did itself.
class AttachScope {
public:
    // Inside an export that has its env and a known session class, a scope
    // is a count: the common case of every nested bridge call.
    AttachScope() {
        ThreadBridge& thread = lock_.thread();
        if (thread.env == nullptr || sessionClassRef == nullptr) obtain(thread);
        env_ = thread.env;
    }
    struct ForSetup {};
    explicit AttachScope(ForSetup);  // java_setup instead of java_attach
    ~AttachScope() = default;
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

    bool ok() const noexcept { return env_ != nullptr; }
    bool setupSucceeded() const noexcept { return setupOk_; }
    // The calling thread's JNIEnv (null when it could not be obtained).
    JNIEnv* env() const noexcept { return env_; }

private:
    // java_attach, then the session class while it has not been found.
    static void obtain(ThreadBridge& thread);

    BridgeLock lock_;
    JNIEnv* env_ = nullptr;
    bool setupOk_ = false;
};

// An instance's name for the Java calls made on its behalf: its text, and
// the Java string made once for the instance's life (null: each call makes
// a string of its own from the text).
struct InstanceName {
    const char* text;
    jstring java;
};

// A Java string made once and kept as a global reference (an instance's
// name for every call made on its behalf). Null when it could not be made;
// callers then make a local string per call.
jstring makeGlobalString(const char* text);
void deleteGlobalString(jstring text);

}  // namespace vt::bridge
