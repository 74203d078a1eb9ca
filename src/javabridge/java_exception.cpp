/*
 * Turns a pending Java exception into text for the host's logger. The trace line is written, then
 * the exception is reported through the VM and cleared, and its toString() is read back so that
 * the caller can pass the reason on. An exception raised while reading that text is cleared as
 * well, and the fallback words stand in for it.
 */
#include "javabridge/java_exception.h"

#include "diag/trace.h"
#include "javabridge/jni_util.h"

namespace vt::bridge {

using diag::traceWide;

std::string describeJavaException(JNIEnv* env, const char16_t* text) {
    traceWide(text);
    jthrowable thrown = env->ExceptionOccurred();
    env->ExceptionDescribe();
    env->ExceptionClear();
    std::string description;
    if (thrown != nullptr) {
        // Throwable.toString: class name and message, for the host's logger.
        LocalRef<jthrowable> exception(env, thrown);
        LocalRef<jclass> cls(env, env->GetObjectClass(exception.get()));
        jmethodID toString =
            cls ? env->GetMethodID(cls.get(), "toString", "()Ljava/lang/String;") : nullptr;
        if (toString != nullptr) {
            LocalRef<jstring> text16(
                env, static_cast<jstring>(env->CallObjectMethod(exception.get(), toString)));
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
            } else {
                description = copyJavaString(env, text16.get());
                clearJavaException();
            }
        } else {
            clearJavaException();
        }
    }
    if (description.empty()) description = "Java exception";
    return description;
}

}  // namespace vt::bridge
