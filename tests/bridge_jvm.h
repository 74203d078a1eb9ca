// Helpers of the bridge test programs that run a Java VM: the attachment
// state of the calling thread, the VM's count of threads it ever knew, and
// the Java heap in use.
#pragma once

#include <jni.h>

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
