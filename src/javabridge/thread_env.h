// What one thread holds while it is inside the library's Java work. Only
// that thread ever reads it, so its JNIEnv is never used elsewhere.
#pragma once

#include <jni.h>

namespace vt::bridge {

struct ThreadBridge {
    JNIEnv* env;
    int depth;      // BridgeLock nesting on this thread
    bool attached;  // this export call attached the thread
};
inline thread_local ThreadBridge threadBridge{nullptr, 0, false};

// The calling thread's JNIEnv while one of its bridge scopes holds it; null
// outside them and when it could not be obtained. Never shared by threads.
inline JNIEnv* threadEnv() noexcept { return threadBridge.env; }

}  // namespace vt::bridge
