#include "javabridge/session.h"

#include <vector>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "javabridge/own_classes.h"
#include "platform/jvm_lookup.h"
#include "platform/thread_exit.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

namespace {

const std::string kNoVmText = std::string("no Java VM in this process: the host must start one "
                                           "(JNI_CreateJavaVM) with the session class ") +
                               kSessionClassDotted + " on its class path before fmi2Instantiate";
const char* const kNoVm = kNoVmText.c_str();

enum class VmQuery { found, noLibrary, countFailed, listFailed, none };

VmQuery queryVm(JavaVM*& vm) {
    vm = knownVm();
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
    rememberVm(vm);
    return VmQuery::found;
}

// Traces a failed VM query; `listText` is the text of a failed second step.
bool reportVmQuery(BridgeState& state, VmQuery result, const char16_t* listText) {
    switch (result) {
        case VmQuery::found:
            return true;
        case VmQuery::noLibrary:
            state.unavailableReason = kNoVm;
            traceWide(u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)");
            return false;
        case VmQuery::countFailed:
            state.unavailableReason = "the Java VM of this process could not be listed "
                                "(JNI_GetCreatedJavaVMs failed)";
            traceWide(u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)");
            return false;
        case VmQuery::listFailed:
            state.unavailableReason = "the Java VM of this process could not be listed "
                                "(JNI_GetCreatedJavaVMs failed)";
            traceWide(listText);
            return false;
        case VmQuery::none:
            state.unavailableReason = kNoVm;
            traceWide(u"FATAL ERROR: no Java VM in this process");
            return false;
    }
    return false;
}

// At the end of a thread this library attached. The host may have detached
// it itself meanwhile, or destroyed the VM (a destroyed VM answers GetEnv
// with JNI_EDETACHED): only a thread still attached is detached.
void detachEndingThread(void* value) noexcept {
    auto* vm = static_cast<JavaVM*>(value);
    void* env = nullptr;
    if (vm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) vm->DetachCurrentThread();
}

// Makes the thread's env valid, attaching the thread when the VM does not
// know it yet. On any failure env stays null: no stale JNIEnv is ever used.
//
// A thread this library attaches stays attached until it ends, so that a
// host calling from its own unattached threads pays one attachment per
// thread, not one per call. It is attached as a daemon, so that a host's
// DestroyJavaVM never waits for it, and detached on its own way out by the
// thread-exit hook. Where the platform gives no hook, the export call that
// attached it detaches it again at its end.
bool obtainEnv(BridgeState& state, ThreadBridge& thread, JavaVM* vm) {
    void* obtained = nullptr;
    const jint result = vm->GetEnv(&obtained, JNI_VERSION_1_8);
    if (result == JNI_OK) {
        thread.env = static_cast<JNIEnv*>(obtained);
        return true;
    }
    if (result != JNI_EDETACHED) {
        state.unavailableReason = "the Java VM offers no JNI 1.8 environment to this thread (GetEnv failed)";
        traceWide(u"FATAL ERROR: GetEnv failed");
        return false;
    }
    if (vm->AttachCurrentThreadAsDaemon(&obtained, nullptr) != JNI_OK || obtained == nullptr) {
        state.unavailableReason = "the Java VM refused to attach this thread (AttachCurrentThread failed)";
        traceWide(u"FATAL ERROR: AttachCurrentThread failed");
        return false;
    }
    thread.env = static_cast<JNIEnv*>(obtained);
    thread.detachAtEnd = !platform::runAtThreadExit(&detachEndingThread, vm);
    return true;
}

// A class that is simply absent reads as "not found"; anything else (its
// static initialiser threw, a class it needs is missing) is worth naming.
void noteLoadFailure(BridgeState& state, JNIEnv* env) {
    if (!env->ExceptionCheck()) return;
    const std::string text = takeExceptionText(env);
    const std::string absent = std::string("java.lang.NoClassDefFoundError: ") + kSessionClass;
    if (text.compare(0, absent.size(), absent) == 0 && (text.size() == absent.size() || text[absent.size()] == ' ')) {
        return;
    }
    state.classProblem = text.rfind("java.lang.ExceptionInInitializerError", 0) == 0
                              ? std::string("the session class ") + kSessionClassDotted + " threw " + text +
                                    " while it was initialised"
                              : std::string("the session class ") + kSessionClassDotted +
                                    " could not be loaded: " + text;
}

void resolveSessionClass(BridgeState& state, JNIEnv* env) {
    if (state.sessionClass || env == nullptr) return;
    // An FMU's own classes are there to find only while an instantiation has named them.
    if (state.ownClasses && state.ownJars.empty()) return;
    state.classProblem.clear();
    LocalRef<jclass> local(env, state.ownClasses ? loadOwnSessionClass(state, env)
                                                 : env->FindClass(kSessionClass));
    if (!local) {
        noteLoadFailure(state, env);
        traceWide(u"class VeltraSim not found");
        return;
    }
    state.sessionClass = GlobalRef<jclass>::to(env, local.get());
    if (!state.sessionClass) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        traceWide(u"class VeltraSim not found");
    }
}

// attachThread: the thread's env for this export call, obtained once.
void attachThread(BridgeState& state, ThreadBridge& thread) {
    if (thread.env != nullptr) return;
    JavaVM* vm = nullptr;
    if (!reportVmQuery(state, queryVm(vm), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)")) return;
    if (!obtainEnv(state, thread, vm)) releaseThread(thread);
}

}  // namespace

std::string javaUnavailableReason(const BridgeState& state) {
    return state.unavailableReason != nullptr ? state.unavailableReason : kNoVm;
}

std::string sessionClassMissingReason(const BridgeState& state) {
    if (!state.classProblem.empty()) return state.classProblem;
    if (state.ownClasses) {
        return std::string("the session class ") + kSessionClassDotted +
               " is not in the FMU's own jars (resources/*.jar)";
    }
    return std::string("the session class ") + kSessionClassDotted +
           " is not on the class path of the Java VM";
}

bool obtainJavaForSetup(BridgeState& state) {
    traceWide(u"java_setup...");
    JavaVM* vm = nullptr;
    if (!reportVmQuery(state, queryVm(vm), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (2)")) return false;
    if (threadBridge.env == nullptr && !obtainEnv(state, threadBridge, vm)) {
        releaseThread(threadBridge);
        return false;
    }
    traceWide(u"GetEnv Done");
    // The host's own Java work may have ended with a call it did not check,
    // or with an exception it left pending: the check is owed before any
    // call of ours, and a pending exception is the host's, not ours to clear.
    if (threadBridge.env->ExceptionCheck()) {
        state.unavailableReason = "a Java exception is pending on the calling thread; the host must clear it "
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

std::string createSessionObject(BridgeState& state) {
    traceWide(u"vtfmu/veltrasim_setup...");
    JNIEnv* env = threadBridge.env;
    if (env == nullptr) return javaUnavailableReason(state);
    resolveSessionClass(state, env);
    if (!state.sessionClass) return sessionClassMissingReason(state);
    const jclass sessionClass = state.sessionClass.get();
    // A class found unfit stays so: it does not change while it is loaded.
    if (state.methodsChecked && !state.classProblem.empty()) {
        traceNarrow(state.classProblem.c_str());
        return state.classProblem;
    }
    // The first lookup runs the class's static initialiser.
    jmethodID create = env->GetStaticMethodID(sessionClass, vtfmu::kSessionFactory, kCreateSignature);
    if (create == nullptr) {
        traceWide(u"method create not found");
        InitFailure failed = InitFailure::no;
        const std::string reason = missingCreateReason(env, sessionClass, failed);
        // Asked again, the VM would only say the class could not be initialised.
        if (failed == InitFailure::yes) {
            state.classProblem = reason;
            state.methodsChecked = true;
        }
        return reason;
    }
    if (!state.methodsChecked) {
        state.classProblem = checkSessionMethods(env, sessionClass, state.methodIds);
        state.methodsChecked = true;
    }
    if (!state.classProblem.empty()) {
        traceNarrow(state.classProblem.c_str());
        return state.classProblem;
    }
    LocalRef<jobject> created(env, env->CallStaticObjectMethod(sessionClass, create));
    if (!created) {
        traceWide(u"veltrasim_local is null");
        const std::string thrown = checkJavaException(u"CallStaticObjectMethod Exception");
        return std::string(kSessionClassSimpleName) +
               (thrown.empty() ? ".create answered null" : ".create threw " + thrown);
    }
    // An object that arrives together with an exception is not trusted.
    const std::string thrown = checkJavaException(u"CallStaticObjectMethod Exception");
    if (!thrown.empty()) return std::string(kSessionClassSimpleName) + ".create threw " + thrown;
    GlobalRef<jobject> kept = GlobalRef<jobject>::to(env, created.get());
    checkJavaException(u"Exception NewGlobalRef");
    if (!kept) {
        traceWide(u"veltrasim is null");
        return "the Java VM could not keep the session object (NewGlobalRef failed)";
    }
    // The new object becomes current for every instance; the one it
    // replaces goes with the assignment.
    state.sessionObject = std::move(kept);
    return {};
}

void releaseSession(BridgeState& state) {
    if (!state.sessionObject || threadBridge.env == nullptr) return;
    traceWide(u"DeleteGlobalRef");
    state.sessionObject.reset();
}

void forgetSessionClass(BridgeState& state) {
    if (!state.sessionClass || threadBridge.env == nullptr) return;
    state.sessionClass.reset();
    state.methodIds = {};
    state.methodsChecked = false;
    state.classProblem.clear();
}

AttachScope::AttachScope() {
    ThreadBridge& thread = lock_.thread();
    if (thread.env == nullptr || !lock_.state().sessionClass) obtain(thread);
    env_ = thread.env;
}

void AttachScope::obtain(ThreadBridge& thread) {
    BridgeState& shared = lock_.state();
    // Once per export: the VM is known and the host keeps its thread attached.
    JavaVM* vm = thread.env == nullptr ? knownVm() : nullptr;
    void* env = nullptr;
    if (vm != nullptr && vm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) {
        thread.env = static_cast<JNIEnv*>(env);
    } else {
        attachThread(shared, thread);
    }
    resolveSessionClass(shared, thread.env);
}

AttachScope::AttachScope(ForSetup) {
    setupOk_ = obtainJavaForSetup(lock_.state());
    env_ = lock_.thread().env;
}

JavaInstance* makeJavaInstance(const char* text) {
    JNIEnv* env = threadBridge.env;
    if (env == nullptr) return nullptr;
    LocalRef<jstring> local(env, newJavaString(env, text));
    if (!local) {
        clearJavaException();
        return nullptr;
    }
    GlobalRef<jstring> global = GlobalRef<jstring>::to(env, local.get());
    if (!global) {
        clearJavaException();
        return nullptr;
    }
    auto* made = new JavaInstance{};
    made->name = std::move(global);
    return made;
}

void freeJavaInstance(JavaInstance* instance) noexcept { delete instance; }

}  // namespace vt::bridge
