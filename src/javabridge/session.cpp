#include "javabridge/session.h"

#include <vector>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "platform/jvm_lookup.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

JavaVM* jvm = nullptr;
JNIEnv* env = nullptr;
jclass veltrasim_cls = nullptr;
jobject veltrasim = nullptr;
std::int32_t counter = 0;
std::string lastError;

namespace {

// Local references a bridge call needs at most at one time, with room to spare.
constexpr jint kFrameCapacity = 32;

enum class VmQuery { found, noLibrary, countFailed, listFailed, none };

VmQuery queryVm() {
    const platform::GetCreatedJavaVMsFn getCreated = platform::findGetCreatedJavaVMs();
    if (getCreated == nullptr) return VmQuery::noLibrary;
    jsize count = 0;
    if (getCreated(nullptr, 0, &count) != JNI_OK) return VmQuery::countFailed;
    if (count <= 0) return VmQuery::none;
    std::vector<JavaVM*> vms(static_cast<std::size_t>(count), nullptr);
    if (getCreated(vms.data(), count, &count) != JNI_OK) return VmQuery::listFailed;
    if (count <= 0 || vms[0] == nullptr) return VmQuery::none;
    jvm = vms[0];
    return VmQuery::found;
}

// Traces a failed VM query; `listText` is the text of a failed second step.
bool reportVmQuery(VmQuery result, const char16_t* listText) {
    switch (result) {
        case VmQuery::found:
            return true;
        case VmQuery::noLibrary:
        case VmQuery::countFailed:
            traceWide(u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)");
            return false;
        case VmQuery::listFailed:
            traceWide(listText);
            return false;
        case VmQuery::none:
            traceWide(u"FATAL ERROR: no Java VM in this process");
            return false;
    }
    return false;
}

// Makes env valid for the calling thread, attaching it when the VM does not
// know it yet. On any failure env is null: no stale JNIEnv is ever used.
bool obtainEnv(Attachment& attachment) {
    void* obtained = nullptr;
    const jint result = jvm->GetEnv(&obtained, JNI_VERSION_1_8);
    if (result == JNI_OK) {
        env = static_cast<JNIEnv*>(obtained);
        return true;
    }
    if (result != JNI_EDETACHED) {
        traceWide(u"FATAL ERROR: GetEnv failed");
        env = nullptr;
        return false;
    }
    if (jvm->AttachCurrentThread(&obtained, nullptr) != JNI_OK || obtained == nullptr) {
        traceWide(u"FATAL ERROR: AttachCurrentThread failed");
        env = nullptr;
        return false;
    }
    env = static_cast<JNIEnv*>(obtained);
    attachment.attached = 1;
    return true;
}

bool pushFrame(Attachment& attachment) {
    if (env->PushLocalFrame(kFrameCapacity) != 0) {
        checkJavaException(u"Exception PushLocalFrame");
        traceWide(u"FATAL ERROR: PushLocalFrame failed");
        return false;
    }
    attachment.frame = true;
    return true;
}

jclass findSessionClass() {
    jclass cls = env->FindClass(kSessionClass);
    if (cls == nullptr) {
        clearJavaException();
        traceWide(u"class VeltraSim not found");
    }
    return cls;
}

}  // namespace

std::string checkJavaException(const char16_t* text) {
    if (env == nullptr || !env->ExceptionCheck()) return {};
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
    if (env != nullptr && env->ExceptionCheck()) env->ExceptionClear();
}

void setLastError(const std::string& text) { lastError = text; }
void clearLastError() { lastError.clear(); }

Attachment java_attach() {
    Attachment attachment;
    if (!reportVmQuery(queryVm(), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (1)")) {
        env = nullptr;
        return attachment;
    }
    if (!obtainEnv(attachment) || !pushFrame(attachment)) {
        java_detach(attachment);
        env = nullptr;
        return attachment;
    }
    veltrasim_cls = findSessionClass();
    return attachment;
}

void java_detach(const Attachment& attachment) {
    if (attachment.frame && env != nullptr) env->PopLocalFrame(nullptr);
    if (attachment.attached != 1) return;
    // The VM we attached to is the one in jvm; asking the list again could
    // only fail to find the VM that this very thread is attached to.
    if (jvm != nullptr) jvm->DetachCurrentThread();
}

bool java_setup(Attachment& attachment) {
    traceWide(u"java_setup...");
    if (!reportVmQuery(queryVm(), u"FATAL ERROR: JNI_GetCreatedJavaVMs failed (2)")) {
        env = nullptr;
        return false;
    }
    if (!obtainEnv(attachment)) return false;
    traceWide(u"GetEnv Done");
    if (!pushFrame(attachment)) {
        java_detach(attachment);
        attachment = {};
        env = nullptr;
        return false;
    }
    if (getJavaProperty("vt.root").empty()) traceWide(u"vt.root is empty");
    traceWide(u"java_setup DONE");
    return true;
}

std::string getJavaProperty(const char* key) {
    traceLine("getJavaProperty: ", key);
    std::string result;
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

void veltrasim_setup() {
    traceWide(u"vtfmu/veltrasim_setup...");
    if (env == nullptr) return;
    veltrasim_cls = findSessionClass();
    if (veltrasim_cls == nullptr) return;
    jmethodID create =
        env->GetStaticMethodID(veltrasim_cls, "create", "()Lcom/veltra/vovazadivu/VeltraSim;");
    if (create == nullptr) {
        clearJavaException();
        traceWide(u"method create not found");
        return;
    }
    LocalRef<jobject> veltrasim_local(env, env->CallStaticObjectMethod(veltrasim_cls, create));
    if (!veltrasim_local) {
        traceWide(u"veltrasim_local is null");
        checkJavaException(u"CallStaticObjectMethod Exception");
        return;
    }
    // An object that arrives together with an exception is not trusted.
    if (!checkJavaException(u"CallStaticObjectMethod Exception").empty()) return;
    jobject global = env->NewGlobalRef(veltrasim_local.get());
    checkJavaException(u"Exception NewGlobalRef");
    if (global == nullptr) {
        traceWide(u"veltrasim is null");
        return;
    }
    // The new object becomes current for every instance; the one it
    // replaces is released instead of leaking a global reference.
    if (veltrasim != nullptr) env->DeleteGlobalRef(veltrasim);
    veltrasim = global;
}

void releaseSession() {
    if (veltrasim == nullptr || env == nullptr) return;
    traceWide(u"DeleteGlobalRef");
    env->DeleteGlobalRef(veltrasim);
    veltrasim = nullptr;
}

AttachScope::AttachScope() : savedEnv_(env), savedCls_(veltrasim_cls) {
    attachment_ = java_attach();
}

AttachScope::AttachScope(ForSetup) : savedEnv_(env), savedCls_(veltrasim_cls) {
    setupOk_ = java_setup(attachment_);
}

AttachScope::~AttachScope() {
    java_detach(attachment_);
    // Nested scopes hand the outer scope back its own env and class; the
    // outermost one leaves both null, so nothing stale survives the call.
    env = savedEnv_;
    veltrasim_cls = savedCls_;
}

}  // namespace vt::bridge
