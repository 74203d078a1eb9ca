#include "javabridge/calls.h"

#include <utility>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "javabridge/session.h"

namespace vt::bridge {

using diag::traceNarrow;
using diag::traceWide;

namespace {

// The method of the session class for this call, or null after the
// not-found trace. No lookup happens without a class and an object to call.
jmethodID findMethod(const char* name, const char* signature, const char16_t* notFound) {
    if (env == nullptr || veltrasim_cls == nullptr || veltrasim == nullptr) {
        traceWide(notFound);
        return nullptr;
    }
    jmethodID method = env->GetMethodID(veltrasim_cls, name, signature);
    if (method == nullptr) {
        clearJavaException();  // NoSuchMethodError: the trace says it all
        traceWide(notFound);
    }
    return method;
}

void traceNullReferences() {
    if (veltrasim_cls == nullptr) traceWide(u"veltrasim_cls is null");
    if (veltrasim == nullptr) traceWide(u"veltrasim is null");
}

// getProp and getLasterror: a Java text, empty when there is none.
std::string readJavaText(jstring value, const char16_t* exceptionText) {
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
    const char* method;
    const char* signature;
    const char16_t* notFound;
    const char* missingMethodError;
    const char16_t* argumentsException;
    const char16_t* callException;
};

template <typename... Args>
bool callReportingFailure(const ReportingCall& call, const char* instanceName, Args... args) {
    AttachScope scope;
    jmethodID method = findMethod(call.method, call.signature, call.notFound);
    if (method == nullptr) {
        setLastError(call.missingMethodError);
        return false;
    }
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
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
    jmethodID method = findMethod("doInitConnection", "()Z", u"method doInitConnection not found");
    if (method == nullptr) return false;
    const jboolean result = env->CallBooleanMethod(veltrasim, method);
    if (!checkJavaException(u"j_initConnection Exception").empty()) return false;
    return result == JNI_TRUE;
}

bool j_doInstantiate(const char* instanceName, const char* resourceLocation,
                     std::string* exceptionText) {
    traceWide(u"j_doInstantiate");
    AttachScope scope;
    jmethodID method = findMethod("doInstantiate", "(Ljava/lang/String;Ljava/lang/String;)Z",
                                  u"method doInstantiate not found");
    checkJavaException(u"Exception j_doInstantiate 1");
    if (method == nullptr) return false;
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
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

std::string j_getProp(const char* instanceName, const char* key) {
    AttachScope scope;
    jmethodID method = findMethod(
        "getProp", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;",
        u"method getProp not found");
    if (method == nullptr) return {};
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
    if (!checkJavaException(u"Exception j_getProp arguments").empty()) return {};
    LocalRef<jstring> property(env, newJavaString(env, key));
    if (!checkJavaException(u"Exception j_getProp arguments").empty()) return {};
    return readJavaText(
        static_cast<jstring>(env->CallObjectMethod(veltrasim, method, name.get(), property.get())),
        u"Exception j_getProp");
}

void j_setProp(const char* first, const char* second, const char* third) {
    AttachScope scope;
    traceNullReferences();
    jmethodID method =
        findMethod("setProp", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                   u"method setProp not found");
    if (method == nullptr) return;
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
    jmethodID method =
        findMethod("getLasterror", "()Ljava/lang/String;", u"method getLasterror not found");
    if (method == nullptr) return {};
    return readJavaText(static_cast<jstring>(env->CallObjectMethod(veltrasim, method)),
                        u"Exception j_getLasterror");
}

bool j_doSetupExperiment(const char* instanceName, fmi2Real startTime, bool stopTimeDefined,
                         fmi2Real stopTime) {
    traceWide(u"doSetupExperiment...");
    clearLastError();
    traceNarrow(instanceName);
    static constexpr ReportingCall call{"doSetupExperiment", "(Ljava/lang/String;DZD)Z",
                                        u"method doSetupExperiment not found",
                                        "Fatal error setting up experiment",
                                        u"Exception j_doSetupExperiment arguments",
                                        u"Exception j_doSetupExperiment"};
    return callReportingFailure(call, instanceName, startTime,
                                static_cast<jboolean>(stopTimeDefined ? 1 : 0), stopTime);
}

bool j_doInitializeModel(const char* instanceName) {
    traceWide(u"doInitializeModel...");
    clearLastError();
    traceNarrow(instanceName);
    static constexpr ReportingCall call{"doInitializeModel", "(Ljava/lang/String;)Z",
                                        u"method doInitializeModel not found",
                                        "Fatal error initializing model",
                                        u"Exception j_doInitializeModel arguments",
                                        u"Exception j_doInitializeModel"};
    return callReportingFailure(call, instanceName);
}

void j_doSetReal(const char* instanceName, fmi2ValueReference vr, fmi2Real value) {
    traceNullReferences();
    jmethodID method = findMethod("setReal", "(Ljava/lang/String;ID)V", u"method setReal not found");
    if (method == nullptr) return;
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
    if (!checkJavaException(u"Exception in j_doSetReal before call").empty()) return;
    // The same 32 bits: references above 2^31 arrive as negative ints.
    env->CallVoidMethod(veltrasim, method, name.get(), static_cast<jint>(vr), value);
    checkJavaException(u"Exception in j_doSetReal after call");
}

std::vector<double> j_getData(const char* instanceName) {
    traceWide(u"j_getData\n");
    traceNullReferences();
    std::vector<double> outputs;
    jmethodID method = findMethod("getData", "(Ljava/lang/String;)[D", u"method getData not found");
    if (method == nullptr) return outputs;
    checkJavaException(u"Exception j_getData 1");
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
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

fmi2Status j_stepModel(const char* instanceName, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, const std::vector<double>& inputs,
                       std::string* exceptionText) {
    traceWide(u"j_stepModel...");
    jmethodID method =
        findMethod("doStepModel", "(Ljava/lang/String;DD[D)Z", u"method doStepModel not found");
    if (method == nullptr) return fmi2Error;
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
    if (!checkJavaException(u"Exception j_stepModel arguments").empty()) return fmi2Error;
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

void j_doTerminate(const char* instanceName) {
    traceWide(u"doTerminate");
    traceNarrow(instanceName);
    AttachScope scope;
    jmethodID method =
        findMethod("doTerminate", "(Ljava/lang/String;)V", u"method doTerminate not found");
    if (method == nullptr) return;
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
    if (!checkJavaException(u"Exception j_doTerminate arguments").empty()) return;
    env->CallVoidMethod(veltrasim, method, name.get());
    checkJavaException(u"Exception j_doTerminate");
}

void j_doFreeInstance(const char* instanceName, bool releaseSessionAfter) {
    traceWide(u"doFreeInstance");
    traceNarrow(instanceName);
    AttachScope scope;
    jmethodID method =
        findMethod("doFreeInstance", "(Ljava/lang/String;)V", u"method doFreeInstance not found");
    if (method == nullptr) return;  // the reference stays, as the call never happened
    LocalRef<jstring> name(env, newJavaString(env, instanceName));
    if (checkJavaException(u"Exception j_doFreeInstance arguments").empty()) {
        env->CallVoidMethod(veltrasim, method, name.get());
        checkJavaException(u"Exception j_doFreeInstance");
    }
    if (releaseSessionAfter) releaseSession();
}

}  // namespace vt::bridge
