// Helpers of the bridge test programs that run a Java VM: the attachment
// state of the calling thread, the VM's count of threads it ever knew, and
// the Java heap in use.
#pragma once

#include <jni.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bridge_host.h"
#include "support/jvm.h"

namespace vt::test::bridge {

// GetEnv's answer for the calling thread: JNI_OK when attached,
// JNI_EDETACHED when the VM does not know it.
inline jint attachState() {
    void* env = nullptr;
    return testJvm()->GetEnv(&env, JNI_VERSION_1_8);
}

namespace detail {

inline jobject threadBean(JNIEnv* env, LocalRef<jclass>& beanClass) {
    LocalRef<jclass> factory(env, env->FindClass("java/lang/management/ManagementFactory"));
    throwIfJavaException(env, "ManagementFactory");
    jmethodID get = env->GetStaticMethodID(factory.get(), "getThreadMXBean",
                                           "()Ljava/lang/management/ThreadMXBean;");
    throwIfJavaException(env, "getThreadMXBean lookup");
    jobject bean = env->CallStaticObjectMethod(factory.get(), get);
    throwIfJavaException(env, "getThreadMXBean");
    beanClass = LocalRef<jclass>(env, env->FindClass("java/lang/management/ThreadMXBean"));
    throwIfJavaException(env, "ThreadMXBean");
    return bean;
}

}  // namespace detail

// Threads the VM has started or seen attached since it was created. Every
// AttachCurrentThread of a native thread counts one, so the difference over
// a call made on a fresh native thread is the number of attachments it made.
inline jlong threadsEverStarted() {
    JNIEnv* env = currentEnv();
    LocalRef<jclass> beanClass;
    LocalRef<jobject> bean(env, detail::threadBean(env, beanClass));
    jmethodID count = env->GetMethodID(beanClass.get(), "getTotalStartedThreadCount", "()J");
    throwIfJavaException(env, "getTotalStartedThreadCount lookup");
    const jlong result = env->CallLongMethod(bean.get(), count);
    throwIfJavaException(env, "getTotalStartedThreadCount");
    return result;
}

// Java threads alive now (started or attached, not yet ended or detached).
inline jint liveJavaThreads() {
    JNIEnv* env = currentEnv();
    LocalRef<jclass> beanClass;
    LocalRef<jobject> bean(env, detail::threadBean(env, beanClass));
    jmethodID count = env->GetMethodID(beanClass.get(), "getThreadCount", "()I");
    throwIfJavaException(env, "getThreadCount lookup");
    const jint result = env->CallIntMethod(bean.get(), count);
    throwIfJavaException(env, "getThreadCount");
    return result;
}

// Bytes the process's malloc has handed out and not taken back.
inline std::int64_t hostHeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks) + static_cast<std::int64_t>(info.hblkhd);
}

// A number from /proc/self/status ("VmRSS" in kB, "Threads"); -1 when absent.
inline std::int64_t procStatus(const char* key) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    std::int64_t value = -1;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            value = std::strtoll(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

// Java heap in use after a full collection (the test VM runs the serial
// collector, so System.gc() collects everything unreachable).
inline jlong javaHeapInUse() {
    JNIEnv* env = currentEnv();
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    throwIfJavaException(env, "System");
    jmethodID gc = env->GetStaticMethodID(system.get(), "gc", "()V");
    throwIfJavaException(env, "System.gc lookup");
    LocalRef<jclass> runtimeClass(env, env->FindClass("java/lang/Runtime"));
    throwIfJavaException(env, "Runtime");
    jmethodID getRuntime =
        env->GetStaticMethodID(runtimeClass.get(), "getRuntime", "()Ljava/lang/Runtime;");
    jmethodID total = env->GetMethodID(runtimeClass.get(), "totalMemory", "()J");
    jmethodID free = env->GetMethodID(runtimeClass.get(), "freeMemory", "()J");
    throwIfJavaException(env, "Runtime methods");
    for (int i = 0; i < 2; ++i) {
        env->CallStaticVoidMethod(system.get(), gc);
        throwIfJavaException(env, "System.gc");
    }
    LocalRef<jobject> runtime(env, env->CallStaticObjectMethod(runtimeClass.get(), getRuntime));
    throwIfJavaException(env, "getRuntime");
    const jlong t = env->CallLongMethod(runtime.get(), total);
    throwIfJavaException(env, "totalMemory");
    const jlong f = env->CallLongMethod(runtime.get(), free);
    throwIfJavaException(env, "freeMemory");
    return t - f;
}

// Resets the recorders and the session class's script.
class ScriptedTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        Script::reset();
    }

    // The calls recorded since `from`.
    static std::vector<std::string> callsSince(std::size_t from) {
        const std::vector<std::string> all = Script::calls();
        if (from >= all.size()) return {};
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
};

}  // namespace vt::test::bridge
