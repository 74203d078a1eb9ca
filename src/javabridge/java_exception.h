// Java exceptions met by the bridge's calls: described for the host's
// logger and cleared, so that none is carried into a further JNI call.
#pragma once

#include <jni.h>

#include <string>

#include "javabridge/thread_env.h"

namespace vt::bridge {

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
inline std::string checkJavaException(const char16_t* text) {
    return checkJavaException(threadEnv(), text);
}
// Clears an exception that only confirms a failure already traced, such as
// the NoSuchMethodError of an optional method.
inline void clearJavaException() noexcept {
    JNIEnv* env = threadEnv();
    if (env != nullptr && env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace vt::bridge
