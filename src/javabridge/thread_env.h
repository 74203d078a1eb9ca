// What one thread holds while it is inside the library's Java work. Only
// that thread ever reads it, so its JNIEnv is never used elsewhere.
#pragma once

// jni.h's JNIEnv in C++; named here so that this header, and the bridge
// interface the FMI layer sees, need no JNI header.
struct JNIEnv_;

namespace vt::bridge {

struct ThreadBridge {
    JNIEnv_* env;
    int depth;      // BridgeLock nesting on this thread
    // This export call attached the thread and could not leave its detach
    // to the thread's end (javabridge/session.cpp): it detaches at its end.
    bool detachAtEnd;
};
inline thread_local ThreadBridge threadBridge{nullptr, 0, false};

// The calling thread's JNIEnv while one of its bridge scopes holds it; null
// outside them and when it could not be obtained. Never shared by threads.
inline JNIEnv_* threadEnv() noexcept { return threadBridge.env; }

}  // namespace vt::bridge
