// The bridge as the FMI layer sees it, without any JNI type: the lock an
// export holds for its Java work, the scope of one bridge call, and an
// instance's name for the calls made on its behalf. The operations
// themselves are in models.h (open, reopen, close), calls.h (one per Java
// method) and values.h (dimensions, outputs, the value layout).
#pragma once

#include <cstdint>

#include "javabridge/bridge_lock.h"

namespace vt::bridge {

// What the bridge keeps of one instance on the Java side: its name as a Java
// string and, on the batched path, what its calls carry (javabridge/session.h).
struct JavaInstance;

// A model's dimensions when its session class offers the batched contract:
// asked once when the model opens (getLayout) and fixed while it lives, so
// that no dimension costs a Java call. Without the contract `batched` is
// false and each dimension is asked of getProp where it is used.
struct ModelLayout {
    bool batched = false;
    std::int32_t reals = 0;
    std::int32_t outputs = 0;
    std::int32_t inputs = 0;
};

// An instance for the Java calls made on its behalf: its name's text, what
// the bridge keeps of it on the Java side (null: nothing could be made, and
// each call makes a string of its own from the text), and its layout (null:
// none is known).
struct InstanceName {
    const char* text;
    JavaInstance* java;
    const ModelLayout* layout = nullptr;

    // The batched path needs both the layout and the instance's Java side.
    bool batched() const noexcept {
        return layout != nullptr && layout->batched && java != nullptr;
    }
};

// The instance's Java side, or null when its name could not be made as a
// Java string. Freed with freeJavaInstance inside a bridge scope.
JavaInstance* makeJavaInstance(const char* text);
void freeJavaInstance(JavaInstance* instance) noexcept;

// One bridge call: makes sure the calling thread holds the bridge lock and
// its JNIEnv (obtained once per export call), and resolves the session class
// while it has not been found. The destructor undoes what it did itself.
class AttachScope {
public:
    // Inside an export that has its env and a known session class, a scope
    // is a count: the common case of every nested bridge call.
    AttachScope();
    struct ForSetup {};
    explicit AttachScope(ForSetup);  // obtainJavaForSetup instead of a plain attachment
    ~AttachScope() = default;
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

    bool ok() const noexcept { return env_ != nullptr; }
    bool setupSucceeded() const noexcept { return setupOk_; }
    // The calling thread's JNIEnv (null when it could not be obtained).
    JNIEnv_* env() const noexcept { return env_; }
    BridgeState& state() const noexcept { return lock_.state(); }

private:
    // The thread's env, then the session class while it has not been found.
    void obtain(ThreadBridge& thread);

    BridgeLock lock_;
    JNIEnv_* env_ = nullptr;
    bool setupOk_ = false;
};

}  // namespace vt::bridge
