#include "javabridge/session.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <mutex>
#include <vector>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "javabridge/own_classes.h"
#include "platform/jvm_lookup.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

jobject veltrasim = nullptr;
jclass sessionClassRef = nullptr;
MethodIds sessionMethodIds{};
std::int32_t counter = 0;
std::string lastError;

namespace {

// Re-entry on one thread is counted in ThreadBridge::depth, so a plain mutex
// serves as the recursive lock. Every export takes it once; on Linux it is a
// futex word, whose uncontended lock and unlock are one atomic instruction
// each where a pthread mutex also keeps an owner and a user count.
#if defined(__linux__)
class BridgeMutex {
public:
    void lock() noexcept {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire)) return;
        // Contended: announce a waiter and sleep until the holder leaves.
        if (expected != kContended) expected = state_.exchange(kContended, std::memory_order_acquire);
        while (expected != kFree) {
            futex(FUTEX_WAIT_PRIVATE, kContended);
            expected = state_.exchange(kContended, std::memory_order_acquire);
        }
    }
    void unlock() noexcept {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;     // held, nobody waits
    static constexpr int kContended = 2;  // held, and someone may wait
    void futex(int operation, int value) noexcept {
        syscall(SYS_futex, reinterpret_cast<int*>(&state_), operation, value, nullptr, nullptr, 0);
    }
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
                  "the kernel waits on the atomic's own word");
    std::atomic<int> state_{kFree};
};
BridgeMutex bridgeMutex;
#else
std::mutex bridgeMutex;
#endif

// The VM, once found. A process has one Java VM for its whole life, so the
// list is not asked again after it has answered.
std::atomic<JavaVM*> knownVm{nullptr};


constexpr const char* kNoVm =
    "no Java VM in this process: the host must start one (JNI_CreateJavaVM) with the session "
    "class com.veltra.vovazadivu.VeltraSim on its class path before fmi2Instantiate";
// Why the last attempt to reach the VM failed; guarded by bridgeMutex.
const char* unavailableReason = kNoVm;

enum class VmQuery { found, noLibrary, countFailed, listFailed, none };

VmQuery queryVm(JavaVM*& vm) {
    vm = knownVm.load(std::memory_order_acquire);
    if (vm != nullptr) return VmQuery::found;
    const platform::GetCreatedJavaVMsFn getCreated = platform::findGetCreatedJavaVMs();
    if (getCreated == nullptr) return VmQuery::noLibrary;
    jsize count = 0;
    if (getCreated(nullptr, 0, &count) != JNI_OK) return VmQuery::countFailed;
    if (count <= 0) return VmQuery::none;
    std::vector<JavaVM*> vms(static_cast<std::size_t>(count), nullptr);
    if (getCreated(vms.data(), count, &count) != JNI_OK) return VmQuery::listFailed;
    if (count <= 0 || vms[0] == nullptr) return VmQuery::none;
    vm = vms[0];
    knownVm.store(vm, std::memory_order_release);
    return VmQuery::found;
}

// Traces a failed VM query; `listText` is the text of a failed second step.
bool reportVmQuery(VmQuery result, const char16_t* listText) {
    switch (result) {
        case VmQuery::found:
            return true;
        case VmQuery::noLibrary:
            unavailableReason = kNoVm;
            traceWide(u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)");
            return false;
        case VmQuery::countFailed:
            unavailableReason = "the Java VM of this process could not be listed "
                                "(JNI_GetCreatedJavaVMs failed)";
            traceWide(u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)");
            return false;
        case VmQuery::listFailed:
            unavailableReason = "the Java VM of this process could not be listed "
                                "(JNI_GetCreatedJavaVMs failed)";
            traceWide(listText);
            return false;
        case VmQuery::none:
            unavailableReason = kNoVm;
            traceWide(u"FATAL ERROR: no Java VM in this process");
            return false;
    }
    return false;
}

// Undoes what this thread's export call obtained: its attachment. Local
// references need no frame: every one is deleted by the code that made it.
void releaseThread(ThreadBridge& thread) noexcept {
    if (thread.attached) {
        // The VM we attached to is the known one; asking the list again could
        // only fail to find the VM that this very thread is attached to.
        if (JavaVM* vm = knownVm.load(std::memory_order_acquire)) vm->DetachCurrentThread();
    }
    thread.env = nullptr;
    thread.attached = false;
}

// Makes the thread's env valid, attaching the thread when the VM does not
// know it yet. On any failure env stays null: no stale JNIEnv is ever used.
bool obtainEnv(ThreadBridge& thread, JavaVM* vm) {
    void* obtained = nullptr;
    const jint result = vm->GetEnv(&obtained, JNI_VERSION_1_8);
    if (result == JNI_OK) {
        thread.env = static_cast<JNIEnv*>(obtained);
        return true;
    }
    if (result != JNI_EDETACHED) {
        unavailableReason = "the Java VM offers no JNI 1.8 environment to this thread (GetEnv failed)";
        traceWide(u"FATAL ERROR: GetEnv failed");
        return false;
    }
    if (vm->AttachCurrentThread(&obtained, nullptr) != JNI_OK || obtained == nullptr) {
        unavailableReason = "the Java VM refused to attach this thread (AttachCurrentThread failed)";
        traceWide(u"FATAL ERROR: AttachCurrentThread failed");
        return false;
    }
    thread.env = static_cast<JNIEnv*>(obtained);
    thread.attached = true;
    return true;
}

// Why the last lookup of the session class failed, when the class is there
// but could not be loaded or does not fit; guarded by bridgeMutex.
std::string sessionClassProblem;
// Whether sessionMethodIds hold the lookups of the class in sessionClassRef.
bool sessionMethodsChecked = false;

// A class that is simply absent reads as "not found"; anything else (its
// static initialiser threw, a class it needs is missing) is worth naming.
void noteLoadFailure(JNIEnv* env) {
    if (!env->ExceptionCheck()) return;
    const std::string text = takeExceptionText(env);
    const std::string absent = std::string("java.lang.NoClassDefFoundError: ") + kSessionClass;
    if (text.compare(0, absent.size(), absent) == 0 && (text.size() == absent.size() || text[absent.size()] == ' ')) {
        return;
    }
    sessionClassProblem = text.rfind("java.lang.ExceptionInInitializerError", 0) == 0
                              ? std::string("the session class ") + kSessionClassDotted + " threw " + text +
                                    " while it was initialised"
                              : std::string("the session class ") + kSessionClassDotted +
                                    " could not be loaded: " + text;
}

void resolveSessionClass(JNIEnv* env) {
    if (sessionClassRef != nullptr || env == nullptr) return;
    // An FMU's own classes are there to find only while an instantiation has named them.
    if (ownClassesWanted() && !ownClassesNamed()) return;
    sessionClassProblem.clear();
    jclass local = ownClassesWanted() ? loadOwnSessionClass(env) : env->FindClass(kSessionClass);
    if (local == nullptr) {
        noteLoadFailure(env);
        traceWide(u"class VeltraSim not found");
        return;
    }
    sessionClassRef = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (sessionClassRef == nullptr) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        traceWide(u"class VeltraSim not found");
    }
}

// java_attach: the thread's env for this export call, obtained once.
void java_attach(ThreadBridge& thread) {
    if (thread.env != nullptr) return;
    JavaVM* vm = nullptr;
    if (!reportVmQuery(queryVm(vm), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)")) return;
    if (!obtainEnv(thread, vm)) releaseThread(thread);
}

}  // namespace

std::string javaUnavailableReason() { return unavailableReason; }

std::string sessionClassMissingReason() {
    if (!sessionClassProblem.empty()) return sessionClassProblem;
    if (ownClassesWanted()) {
        return "the session class com.veltra.vovazadivu.VeltraSim is not in the FMU's own jars "
               "(resources/*.jar)";
    }
    return "the session class com.veltra.vovazadivu.VeltraSim is not on the class path of the "
           "Java VM";
}

void BridgeLock::acquire() { bridgeMutex.lock(); }

void BridgeLock::release(ThreadBridge& thread) noexcept {
    releaseThread(thread);
    bridgeMutex.unlock();
}

std::string checkJavaException(const char16_t* text) {
    return checkJavaException(threadBridge.env, text);
}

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

void clearJavaException() noexcept {
    JNIEnv* env = threadBridge.env;
    if (env != nullptr && env->ExceptionCheck()) env->ExceptionClear();
}

void setLastError(const std::string& text) { lastError = text; }
void clearLastError() { lastError.clear(); }

bool java_setup() {
    traceWide(u"java_setup...");
    JavaVM* vm = nullptr;
    if (!reportVmQuery(queryVm(vm), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (2)")) return false;
    if (threadBridge.env == nullptr && !obtainEnv(threadBridge, vm)) {
        releaseThread(threadBridge);
        return false;
    }
    traceWide(u"GetEnv Done");
    // The host's own Java work may have ended with a call it did not check,
    // or with an exception it left pending: the check is owed before any
    // call of ours, and a pending exception is the host's, not ours to clear.
    if (threadBridge.env->ExceptionCheck()) {
        unavailableReason = "a Java exception is pending on the calling thread; the host must clear it "
                            "before calling the FMU";
        traceWide(u"FATAL ERROR: a Java exception is pending");
        return false;
    }
    if (getJavaProperty("vt.root").empty()) traceWide(u"vt.root is empty");
    traceWide(u"java_setup DONE");
    return true;
}

std::string getJavaProperty(const char* key) {
    traceLine("getJavaProperty: ", key);
    std::string result;
    JNIEnv* env = threadBridge.env;
    if (env == nullptr) return result;
    LocalRef<jclass> system(env, env->FindClass("java/lang/System"));
    if (!system) {
        checkJavaException(u"Exception getJavaProperty");
        return result;
    }
    jmethodID getProperty = env->GetStaticMethodID(system.get(), "getProperty",
                                                   "(Ljava/lang/String;)Ljava/lang/String;");
    checkJavaException(u"Exception getJavaProperty");
    if (getProperty == nullptr) return result;
    traceWide(u"methodid getProperty OK");
    LocalRef<jstring> name(env, newJavaString(env, key));
    if (!name) {
        checkJavaException(u"Exception getJavaProperty key");
        return result;
    }
    LocalRef<jstring> value(
        env, static_cast<jstring>(env->CallStaticObjectMethod(system.get(), getProperty, name.get())));
    if (!checkJavaException(u"Exception getJavaProperty call").empty()) return result;
    result = copyJavaString(env, value.get());
    checkJavaException(u"Exception getJavaProperty copy");
    return result;
}

std::string veltrasim_setup() {
    traceWide(u"vtfmu/veltrasim_setup...");
    JNIEnv* env = threadBridge.env;
    if (env == nullptr) return javaUnavailableReason();
    resolveSessionClass(env);
    if (sessionClassRef == nullptr) return sessionClassMissingReason();
    // A class found unfit stays so: it does not change while it is loaded.
    if (sessionMethodsChecked && !sessionClassProblem.empty()) {
        traceNarrow(sessionClassProblem.c_str());
        return sessionClassProblem;
    }
    // The first lookup runs the class's static initialiser.
    jmethodID create = env->GetStaticMethodID(sessionClassRef, "create", kCreateSignature);
    if (create == nullptr) {
        traceWide(u"method create not found");
        InitFailure failed = InitFailure::no;
        const std::string reason = missingCreateReason(env, sessionClassRef, failed);
        // Asked again, the VM would only say the class could not be initialised.
        if (failed == InitFailure::yes) {
            sessionClassProblem = reason;
            sessionMethodsChecked = true;
        }
        return reason;
    }
    if (!sessionMethodsChecked) {
        sessionClassProblem = checkSessionMethods(env, sessionClassRef, sessionMethodIds);
        sessionMethodsChecked = true;
    }
    if (!sessionClassProblem.empty()) {
        traceNarrow(sessionClassProblem.c_str());
        return sessionClassProblem;
    }
    LocalRef<jobject> veltrasim_local(env, env->CallStaticObjectMethod(sessionClassRef, create));
    if (!veltrasim_local) {
        traceWide(u"veltrasim_local is null");
        const std::string thrown = checkJavaException(u"CallStaticObjectMethod Exception");
        return thrown.empty() ? "VeltraSim.create answered null" : "VeltraSim.create threw " + thrown;
    }
    // An object that arrives together with an exception is not trusted.
    const std::string thrown = checkJavaException(u"CallStaticObjectMethod Exception");
    if (!thrown.empty()) return "VeltraSim.create threw " + thrown;
    jobject global = env->NewGlobalRef(veltrasim_local.get());
    checkJavaException(u"Exception NewGlobalRef");
    if (global == nullptr) {
        traceWide(u"veltrasim is null");
        return "the Java VM could not keep the session object (NewGlobalRef failed)";
    }
    // The new object becomes current for every instance; the one it
    // replaces is released instead of leaking a global reference.
    if (veltrasim != nullptr) env->DeleteGlobalRef(veltrasim);
    veltrasim = global;
    return {};
}

void releaseSession() {
    JNIEnv* env = threadBridge.env;
    if (veltrasim == nullptr || env == nullptr) return;
    traceWide(u"DeleteGlobalRef");
    env->DeleteGlobalRef(veltrasim);
    veltrasim = nullptr;
}

void forgetSessionClass() {
    JNIEnv* env = threadBridge.env;
    if (sessionClassRef == nullptr || env == nullptr) return;
    env->DeleteGlobalRef(sessionClassRef);
    sessionClassRef = nullptr;
    sessionMethodIds = {};
    sessionMethodsChecked = false;
    sessionClassProblem.clear();
}

void AttachScope::obtain(ThreadBridge& thread) {
    // Once per export: the VM is known and the host keeps its thread attached.
    JavaVM* vm = thread.env == nullptr ? knownVm.load(std::memory_order_acquire) : nullptr;
    void* env = nullptr;
    if (vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) {
        thread.env = static_cast<JNIEnv*>(env);
    } else {
        java_attach(thread);
    }
    resolveSessionClass(thread.env);
}

AttachScope::AttachScope(ForSetup) {
    setupOk_ = java_setup();
    env_ = lock_.thread().env;
}

jstring makeGlobalString(const char* text) {
    JNIEnv* env = threadBridge.env;
    if (env == nullptr) return nullptr;
    jstring local = newJavaString(env, text);
    if (local == nullptr) {
        clearJavaException();
        return nullptr;
    }
    auto global = static_cast<jstring>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (global == nullptr) clearJavaException();
    return global;
}

void deleteGlobalString(jstring text) {
    JNIEnv* env = threadBridge.env;
    if (env != nullptr && text != nullptr) env->DeleteGlobalRef(text);
}

}  // namespace vt::bridge
