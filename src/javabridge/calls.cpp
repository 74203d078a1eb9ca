#include "javabridge/calls.h"

#include <array>
#include <cstddef>
#include <utility>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "javabridge/own_classes.h"
#include "javabridge/session.h"

namespace vt::bridge {

using diag::traceNarrow;
using diag::traceWide;

namespace {

enum class Method : std::size_t {
    doInitConnection,
    doInstantiate,
    getProp,
    setProp,
    getLasterror,
    doSetupExperiment,
    doInitializeModel,
    setReal,
    getData,
    doStepModel,
    doTerminate,
    doFreeInstance,
    count
};

struct MethodInfo {
    const char* name;
    const char* signature;
    const char16_t* notFound;
};

constexpr std::array<MethodInfo, static_cast<std::size_t>(Method::count)> kMethods{{
    {"doInitConnection", "()Z", u"method doInitConnection not found"},
    {"doInstantiate", "(Ljava/lang/String;Ljava/lang/String;)Z", u"method doInstantiate not found"},
    {"getProp", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
     u"method getProp not found"},
    {"setProp", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
     u"method setProp not found"},
    {"getLasterror", "()Ljava/lang/String;", u"method getLasterror not found"},
    {"doSetupExperiment", "(Ljava/lang/String;DZD)Z", u"method doSetupExperiment not found"},
    {"doInitializeModel", "(Ljava/lang/String;)Z", u"method doInitializeModel not found"},
    {"setReal", "(Ljava/lang/String;ID)V", u"method setReal not found"},
    {"getData", "(Ljava/lang/String;)[D", u"method getData not found"},
    {"doStepModel", "(Ljava/lang/String;DD[D)Z", u"method doStepModel not found"},
    {"doTerminate", "(Ljava/lang/String;)V", u"method doTerminate not found"},
    {"doFreeInstance", "(Ljava/lang/String;)V", u"method doFreeInstance not found"},
}};

// The session class's method IDs, each looked up the first time it is
// needed. The class is held by a global reference and never changes, so an
// answer, found or missing, holds for the life of the process. Guarded by
// the bridge lock.
struct CachedMethod {
    bool resolved;
    jmethodID id;
};
std::array<CachedMethod, static_cast<std::size_t>(Method::count)> methodCache{};

// The method of the session class for this call, or null after the
// not-found trace (traced at every call, whether looked up now or before).
// No lookup happens without a class and an object to call.
jmethodID findMethod(Method which) {
    const MethodInfo& info = kMethods[static_cast<std::size_t>(which)];
    JNIEnv* env = threadEnv();
    jclass cls = sessionClass();
    if (env == nullptr || cls == nullptr || veltrasim == nullptr) {
        traceWide(info.notFound);
        return nullptr;
    }
    CachedMethod& cached = methodCache[static_cast<std::size_t>(which)];
    if (!cached.resolved) {
        cached.id = env->GetMethodID(cls, info.name, info.signature);
        if (cached.id == nullptr) clearJavaException();  // NoSuchMethodError: the trace says it all
        cached.resolved = true;
    }
    if (cached.id == nullptr) traceWide(info.notFound);
    return cached.id;
}

void traceNullReferences() {
    if (sessionClass() == nullptr) traceWide(u"veltrasim_cls is null");
    if (veltrasim == nullptr) traceWide(u"veltrasim is null");
}

// The instance name as a call argument: the instance's own Java string, or a
// local one made for this call when there is none.
class NameArgument {
public:
    NameArgument(JNIEnv* env, const InstanceName& name)
        : global_(name.java), local_(env, name.java ? nullptr : newJavaString(env, name.text)) {}
    jstring get() const noexcept { return global_ != nullptr ? global_ : local_.get(); }

private:
    jstring global_;
    LocalRef<jstring> local_;
};

constexpr const char* kPropertyKeys[] = {"number_of_reals", "number_of_outputs",
                                         "number_of_inputs"};
// The keys as Java strings, made once; guarded by the bridge lock.
jstring propertyKeyStrings[3] = {};

jstring propertyKey(PropertyKey key) {
    jstring& cached = propertyKeyStrings[static_cast<std::size_t>(key)];
    if (cached == nullptr) cached = makeGlobalString(kPropertyKeys[static_cast<std::size_t>(key)]);
    return cached;
}

// getProp and getLasterror: a Java text, empty when there is none.
std::string readJavaText(JNIEnv* env, jstring value, const char16_t* exceptionText) {
    LocalRef<jstring> text(env, value);
    if (!checkJavaException(exceptionText).empty()) return {};
    if (!text) {
        traceWide(u"j_value is null");
        return {};
    }
    std::string result = copyJavaString(env, text.get());
    checkJavaException(exceptionText);
    return result;
}

// A boolean method that takes the instance name first and leaves the reason
// of a failure in lastError.
struct ReportingCall {
    Method method;
    const char* missingMethodError;
    const char16_t* argumentsException;
    const char16_t* callException;
};

template <typename... Args>
bool callReportingFailure(const ReportingCall& call, const InstanceName& instanceName,
                          Args... args) {
    AttachScope scope;
    jmethodID method = findMethod(call.method);
    if (method == nullptr) {
        setLastError(call.missingMethodError);
        return false;
    }
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    std::string thrown = checkJavaException(call.argumentsException);
    jboolean result = JNI_FALSE;
    if (thrown.empty()) {
        result = env->CallBooleanMethod(veltrasim, method, name.get(), args...);
        thrown = checkJavaException(call.callException);
    }
    if (result == JNI_TRUE && thrown.empty()) return true;
    setLastError(failureReason(thrown));
    return false;
}

}  // namespace

bool hasSession() noexcept { return veltrasim != nullptr; }

std::string failureReason(const std::string& exceptionText) {
    std::string text = j_getLasterror();
    return text.empty() ? exceptionText : text;
}

bool j_initConnection() {
    traceWide(u"j_initConnection");
    AttachScope scope;
    jmethodID method = findMethod(Method::doInitConnection);
    if (method == nullptr) return false;
    const jboolean result = threadEnv()->CallBooleanMethod(veltrasim, method);
    if (!checkJavaException(u"j_initConnection Exception").empty()) return false;
    return result == JNI_TRUE;
}

bool j_doInstantiate(const InstanceName& instanceName, const char* resourceLocation,
                     std::string* exceptionText) {
    traceWide(u"j_doInstantiate");
    AttachScope scope;
    jmethodID method = findMethod(Method::doInstantiate);
    checkJavaException(u"Exception j_doInstantiate 1");
    if (method == nullptr) return false;
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_doInstantiate arguments").empty()) return false;
    // A host that gives no resource location gets an empty text, not a null read.
    LocalRef<jstring> location(env, newJavaString(env, resourceLocation ? resourceLocation : ""));
    if (!checkJavaException(u"Exception j_doInstantiate arguments").empty()) return false;
    const jboolean result = env->CallBooleanMethod(veltrasim, method, name.get(), location.get());
    std::string thrown = checkJavaException(u"Exception j_doInstantiate 2");
    if (!thrown.empty()) {
        if (exceptionText != nullptr) *exceptionText = std::move(thrown);
        return false;
    }
    return result == JNI_TRUE;
}

std::string j_getProp(const InstanceName& instanceName, PropertyKey key) {
    AttachScope scope;
    jmethodID method = findMethod(Method::getProp);
    if (method == nullptr) return {};
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_getProp arguments").empty()) return {};
    jstring cachedKey = propertyKey(key);
    LocalRef<jstring> ownKey(
        env, cachedKey ? nullptr : newJavaString(env, kPropertyKeys[static_cast<std::size_t>(key)]));
    if (!checkJavaException(u"Exception j_getProp arguments").empty()) return {};
    return readJavaText(env,
                        static_cast<jstring>(env->CallObjectMethod(
                            veltrasim, method, name.get(), cachedKey ? cachedKey : ownKey.get())),
                        u"Exception j_getProp");
}

void j_setProp(const char* first, const char* second, const char* third) {
    AttachScope scope;
    traceNullReferences();
    jmethodID method = findMethod(Method::setProp);
    if (method == nullptr) return;
    JNIEnv* env = threadEnv();
    LocalRef<jstring> a(env, newJavaString(env, first));
    if (!checkJavaException(u"Exception j_setProp arguments").empty()) return;
    LocalRef<jstring> b(env, newJavaString(env, second));
    if (!checkJavaException(u"Exception j_setProp arguments").empty()) return;
    LocalRef<jstring> c(env, newJavaString(env, third));
    if (!checkJavaException(u"Exception j_setProp arguments").empty()) return;
    env->CallVoidMethod(veltrasim, method, a.get(), b.get(), c.get());
    checkJavaException(u"Exception j_setProp");
}

std::string j_getLasterror() {
    traceWide(u"j_getLasterror");
    AttachScope scope;
    jmethodID method = findMethod(Method::getLasterror);
    if (method == nullptr) return {};
    JNIEnv* env = threadEnv();
    return readJavaText(env, static_cast<jstring>(env->CallObjectMethod(veltrasim, method)),
                        u"Exception j_getLasterror");
}

bool j_doSetupExperiment(const InstanceName& instanceName, fmi2Real startTime,
                         bool stopTimeDefined, fmi2Real stopTime) {
    traceWide(u"doSetupExperiment...");
    clearLastError();
    traceNarrow(instanceName.text);
    static constexpr ReportingCall call{Method::doSetupExperiment,
                                        "Fatal error setting up experiment",
                                        u"Exception j_doSetupExperiment arguments",
                                        u"Exception j_doSetupExperiment"};
    return callReportingFailure(call, instanceName, startTime,
                                static_cast<jboolean>(stopTimeDefined ? 1 : 0), stopTime);
}

bool j_doInitializeModel(const InstanceName& instanceName) {
    traceWide(u"doInitializeModel...");
    clearLastError();
    traceNarrow(instanceName.text);
    static constexpr ReportingCall call{Method::doInitializeModel,
                                        "Fatal error initializing model",
                                        u"Exception j_doInitializeModel arguments",
                                        u"Exception j_doInitializeModel"};
    return callReportingFailure(call, instanceName);
}

void j_doSetReal(const InstanceName& instanceName, fmi2ValueReference vr, fmi2Real value) {
    traceNullReferences();
    jmethodID method = findMethod(Method::setReal);
    if (method == nullptr) return;
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception in j_doSetReal before call").empty()) return;
    // The same 32 bits: references above 2^31 arrive as negative ints.
    env->CallVoidMethod(veltrasim, method, name.get(), static_cast<jint>(vr), value);
    checkJavaException(u"Exception in j_doSetReal after call");
}

std::vector<double> j_getData(const InstanceName& instanceName) {
    traceWide(u"j_getData\n");
    traceNullReferences();
    std::vector<double> outputs;
    jmethodID method = findMethod(Method::getData);
    if (method == nullptr) return outputs;
    checkJavaException(u"Exception j_getData 1");
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_getData arguments").empty()) return outputs;
    LocalRef<jdoubleArray> array(
        env, static_cast<jdoubleArray>(env->CallObjectMethod(veltrasim, method, name.get())));
    // Checked before the null test: a throwing getData must not leave its
    // exception pending for the next JNI call.
    if (!checkJavaException(u"Exception j_getData 2").empty()) return outputs;
    if (!array) {
        traceWide(u"jdoubleArray is null");
        return outputs;
    }
    const jsize length = env->GetArrayLength(array.get());
    outputs.resize(static_cast<std::size_t>(length));
    if (length > 0) env->GetDoubleArrayRegion(array.get(), 0, length, outputs.data());
    if (!checkJavaException(u"Exception j_getData 3").empty()) outputs.clear();
    return outputs;
}

fmi2Status j_stepModel(const InstanceName& instanceName, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, const std::vector<double>& inputs,
                       std::string* exceptionText) {
    traceWide(u"j_stepModel...");
    jmethodID method = findMethod(Method::doStepModel);
    if (method == nullptr) return fmi2Error;
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_stepModel arguments").empty()) return fmi2Error;
    // A new array every step: the Java side may keep the one it was given.
    const auto count = static_cast<jsize>(inputs.size());
    LocalRef<jdoubleArray> array(env, env->NewDoubleArray(count));
    if (!checkJavaException(u"Exception j_stepModel arguments").empty() || !array) return fmi2Error;
    if (count > 0) env->SetDoubleArrayRegion(array.get(), 0, count, inputs.data());
    if (!checkJavaException(u"Exception j_stepModel arguments").empty()) return fmi2Error;
    const jboolean result = env->CallBooleanMethod(veltrasim, method, name.get(),
                                                   currentCommunicationPoint,
                                                   communicationStepSize, array.get());
    // Cleared here, before anyone asks getLasterror about the failure.
    std::string thrown = checkJavaException(u"Exception j_stepModel");
    if (!thrown.empty()) {
        if (exceptionText != nullptr) *exceptionText = std::move(thrown);
        return fmi2Error;
    }
    return result == JNI_TRUE ? fmi2OK : fmi2Error;
}

void j_doTerminate(const InstanceName& instanceName) {
    traceWide(u"doTerminate");
    traceNarrow(instanceName.text);
    AttachScope scope;
    jmethodID method = findMethod(Method::doTerminate);
    if (method == nullptr) return;
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_doTerminate arguments").empty()) return;
    env->CallVoidMethod(veltrasim, method, name.get());
    checkJavaException(u"Exception j_doTerminate");
}

void j_doFreeInstance(const InstanceName& instanceName, bool releaseSessionAfter) {
    traceWide(u"doFreeInstance");
    traceNarrow(instanceName.text);
    AttachScope scope;
    jmethodID method = findMethod(Method::doFreeInstance);
    if (method == nullptr) return;  // the reference stays, as the call never happened
    JNIEnv* env = threadEnv();
    NameArgument name(env, instanceName);
    if (checkJavaException(u"Exception j_doFreeInstance arguments").empty()) {
        env->CallVoidMethod(veltrasim, method, name.get());
        checkJavaException(u"Exception j_doFreeInstance");
    }
    if (releaseSessionAfter) {
        releaseSession();
        // An FMU's own classes go with its last instance: their loader holds
        // the FMU's jars open, and a host that unloads and loads the library
        // for each run would otherwise keep every run's classes and files.
        if (ownClassesWanted()) {
            methodCache = {};
            forgetSessionClass();
            releaseOwnLoader(env);
        }
    }
}

}  // namespace vt::bridge
