#include "javabridge/calls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "diag/trace.h"
#include "javabridge/jni_util.h"
#include "javabridge/own_classes.h"
#include "javabridge/session.h"
#include "javabridge/dimension.h"

namespace vt::bridge {

using diag::traceNarrow;
using diag::traceWide;

namespace {

// The values an instance holds on the batched path, sent before any other
// Java call on its behalf.
void sendHeldValues(const AttachScope& scope, const InstanceName& instanceName);

// The method of the session class for this call, or null after the
// not-found trace (traced at every call, as a lookup at each call would).
// No call happens without a class and an object to call.
jmethodID lookUpMethod(const BridgeState& state, JNIEnv* env, Method which);
// Asked before every Java call: a method the class has costs one inline test.
inline jmethodID findMethod(const BridgeState& state, JNIEnv* env, Method which) {
    jmethodID id = state.methodIds[static_cast<std::size_t>(which)];
    if (id != nullptr && env != nullptr && state.sessionClass && state.sessionObject) return id;
    return lookUpMethod(state, env, which);
}

jmethodID lookUpMethod(const BridgeState& state, JNIEnv* env, Method which) {
    if (env == nullptr || !state.sessionClass || !state.sessionObject) {
        traceWide(methodInfo(which).notFound);
        return nullptr;
    }
    jmethodID id = state.methodIds[static_cast<std::size_t>(which)];
    if (id == nullptr) traceWide(methodInfo(which).notFound);
    return id;
}

// Why findMethod found nothing, checked in the order it looks.
std::string unavailable(const BridgeState& state, Method which) {
    if (threadEnv() == nullptr) return javaUnavailableReason(state);
    if (!state.sessionClass) return sessionClassMissingReason(state);
    if (!state.sessionObject) return "no Java session object is available";
    const MethodInfo& info = methodInfo(which);
    return std::string("the session class ") + kSessionClassDotted + " has no method " + info.name + " " +
           info.signature;
}

// Asked before every value a host sets: the common case is one inline test.
inline void traceNullReferences(const BridgeState& state) {
    if (state.sessionClass && state.sessionObject) return;
    if (!state.sessionClass) traceWide(u"veltrasim_cls is null");
    if (!state.sessionObject) traceWide(u"veltrasim is null");
}

// The instance name as a call argument: the instance's own Java string, or a
// local one made for this call when there is none.
class NameArgument {
public:
    NameArgument(JNIEnv* env, const InstanceName& name)
        : global_(name.java != nullptr ? name.java->name.get() : nullptr),
          local_(env, global_ != nullptr ? nullptr : newJavaString(env, name.text)) {}
    jstring get() const noexcept { return global_ != nullptr ? global_ : local_.get(); }
    // Whether a JNI call made a string here, which may have left an
    // exception to check; the instance's own string needs no check.
    bool made() const noexcept { return global_ == nullptr; }

private:
    jstring global_;
    LocalRef<jstring> local_;
};

constexpr const char* kPropertyKeys[] = {"number_of_reals", "number_of_outputs",
                                         "number_of_inputs"};
// The key as a Java string, made once; null when it could not be made.
jstring propertyKey(BridgeState& state, JNIEnv* env, PropertyKey key) {
    GlobalRef<jstring>& cached = state.propertyKeys[static_cast<std::size_t>(key)];
    if (cached || env == nullptr) return cached.get();
    LocalRef<jstring> local(env, newJavaString(env, kPropertyKeys[static_cast<std::size_t>(key)]));
    if (local) cached = GlobalRef<jstring>::to(env, local.get());
    if (!cached) clearJavaException();
    return cached.get();
}

// getProp and getLasterror: a Java text, empty when there is none.
std::string readJavaText(JNIEnv* env, jstring value, const char16_t* exceptionText) {
    LocalRef<jstring> text(env, value);
    if (!checkJavaException(env, exceptionText).empty()) return {};
    if (!text) {
        traceWide(u"j_value is null");
        return {};
    }
    // Reading a whole string that exists cannot throw: nothing to check after it.
    return copyJavaString(env, text.get());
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
    BridgeState& state = scope.state();
    JNIEnv* env = scope.env();
    sendHeldValues(scope, instanceName);
    jmethodID method = findMethod(state, env, call.method);
    if (method == nullptr) {
        state.lastError = std::string(call.missingMethodError) + ": " + unavailable(state, call.method);
        return false;
    }
    NameArgument name(env, instanceName);
    CallFailure failure;
    if (name.made()) failure.thrown = checkJavaException(env, call.argumentsException);
    jboolean result = JNI_FALSE;
    if (failure.thrown.empty()) {
        result = env->CallBooleanMethod(state.sessionObject.get(), method, name.get(), args...);
        failure.thrown = checkJavaException(env, call.callException);
    }
    if (result == JNI_TRUE && failure.thrown.empty()) return true;
    state.lastError = failureReason(failure, methodInfo(call.method).name);
    return false;
}

}  // namespace

std::string failureReason(const CallFailure& failure, const char* method, const char* answer) {
    if (!failure.ownReason.empty()) return failure.ownReason;
    std::string text = callGetLastError();
    if (!text.empty()) return text;
    if (!failure.thrown.empty()) return failure.thrown;
    return std::string(kSessionClassSimpleName) + "." + method + " answered " + answer +
           " without giving a reason";
}

bool callInitConnection(CallFailure* failure) {
    traceWide(u"j_initConnection");
    AttachScope scope;
    BridgeState& state = scope.state();
    CallFailure ignored;
    CallFailure& why = failure != nullptr ? *failure : ignored;
    JNIEnv* env = scope.env();
    jmethodID method = findMethod(state, env, Method::doInitConnection);
    if (method == nullptr) {
        why.ownReason = unavailable(state, Method::doInitConnection);
        return false;
    }
    const jboolean result = env->CallBooleanMethod(state.sessionObject.get(), method);
    why.thrown = checkJavaException(env, u"j_initConnection Exception");
    if (!why.thrown.empty()) return false;
    return result == JNI_TRUE;
}

bool callDoInstantiate(const InstanceName& instanceName, const char* resourceLocation,
                     CallFailure* failure) {
    traceWide(u"j_doInstantiate");
    AttachScope scope;
    BridgeState& state = scope.state();
    CallFailure ignored;
    CallFailure& why = failure != nullptr ? *failure : ignored;
    JNIEnv* env = scope.env();
    jmethodID method = findMethod(state, env, Method::doInstantiate);
    checkJavaException(env, u"Exception j_doInstantiate 1");
    if (method == nullptr) {
        why.ownReason = unavailable(state, Method::doInstantiate);
        return false;
    }
    NameArgument name(env, instanceName);
    why.thrown = checkJavaException(env, u"Exception j_doInstantiate arguments");
    if (!why.thrown.empty()) return false;
    // A host that gives no resource location gets an empty text, not a null read.
    LocalRef<jstring> location(env, newJavaString(env, javaResourceLocation(state, env, resourceLocation).c_str()));
    why.thrown = checkJavaException(env, u"Exception j_doInstantiate arguments");
    if (!why.thrown.empty()) return false;
    const jboolean result = env->CallBooleanMethod(state.sessionObject.get(), method, name.get(), location.get());
    why.thrown = checkJavaException(env, u"Exception j_doInstantiate 2");
    if (!why.thrown.empty()) return false;
    return result == JNI_TRUE;
}

std::int32_t callGetProp(const InstanceName& instanceName, PropertyKey key) {
    AttachScope scope;
    BridgeState& state = scope.state();
    JNIEnv* env = scope.env();
    jmethodID method = findMethod(state, env, Method::getProp);
    if (method == nullptr) return 0;
    NameArgument name(env, instanceName);
    if (name.made() && !checkJavaException(env, u"Exception j_getProp arguments").empty()) {
        return 0;
    }
    jstring cachedKey = propertyKey(state, env, key);
    LocalRef<jstring> ownKey(
        env, cachedKey ? nullptr : newJavaString(env, kPropertyKeys[static_cast<std::size_t>(key)]));
    if (!cachedKey && !checkJavaException(env, u"Exception j_getProp arguments").empty()) return 0;
    jvalue args[2];
    args[0].l = name.get();
    args[1].l = cachedKey ? cachedKey : ownKey.get();
    LocalRef<jstring> text(env, static_cast<jstring>(env->CallObjectMethodA(state.sessionObject.get(), method, args)));
    if (!checkJavaException(env, u"Exception j_getProp").empty()) return 0;
    if (!text) {
        traceWide(u"j_value is null");
        return 0;
    }
    // Five answers a step, each a few digits: read in place, no text made.
    // Reading a whole string that exists cannot throw.
    const jsize length = env->GetStringLength(text.get());
    constexpr jsize kShort = 64;
    if (length > kShort) {
        const std::string whole = copyJavaString(env, text.get());
        return parseDimension(whole.data(), whole.size());
    }
    jchar chars[kShort];
    env->GetStringRegion(text.get(), 0, length, chars);
    return parseDimension(chars, static_cast<std::size_t>(length));
}

std::string callGetLastError() {
    traceWide(u"j_getLasterror");
    AttachScope scope;
    BridgeState& state = scope.state();
    JNIEnv* env = scope.env();
    jmethodID method = findMethod(state, env, Method::getLasterror);
    if (method == nullptr) return {};
    return readJavaText(env, static_cast<jstring>(env->CallObjectMethod(state.sessionObject.get(), method)),
                        u"Exception j_getLasterror");
}

bool callDoSetupExperiment(const InstanceName& instanceName, fmi2Real startTime,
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

bool callDoInitializeModel(const InstanceName& instanceName) {
    traceWide(u"doInitializeModel...");
    clearLastError();
    traceNarrow(instanceName.text);
    static constexpr ReportingCall call{Method::doInitializeModel,
                                        "Fatal error initializing model",
                                        u"Exception j_doInitializeModel arguments",
                                        u"Exception j_doInitializeModel"};
    return callReportingFailure(call, instanceName);
}

void callSetReal(const AttachScope& scope, const InstanceName& instanceName, fmi2ValueReference vr,
                 fmi2Real value) {
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    traceNullReferences(state);
    jmethodID method = findMethod(state, env, Method::setReal);
    if (method == nullptr) return;
    NameArgument name(env, instanceName);
    if (name.made() && !checkJavaException(env, u"Exception in j_doSetReal before call").empty()) {
        return;
    }
    jvalue args[3];
    args[0].l = name.get();
    args[1].i = static_cast<jint>(vr);  // the same 32 bits: references above 2^31 arrive negative
    args[2].d = value;
    env->CallVoidMethodA(state.sessionObject.get(), method, args);
    checkJavaException(env, u"Exception in j_doSetReal after call");
}

std::size_t callGetData(const AttachScope& scope, const InstanceName& instanceName, fmi2Real* into, std::size_t capacity,
                      std::string* missing) {
    traceWide(u"j_getData\n");
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    sendHeldValues(scope, instanceName);
    traceNullReferences(state);
    std::string ignored;
    std::string& why = missing != nullptr ? *missing : ignored;
    // A failed method lookup has cleared its own exception: nothing is
    // pending here, so no check follows it.
    jmethodID method = findMethod(state, env, Method::getData);
    if (method == nullptr) {
        why = unavailable(state, Method::getData);
        return 0;
    }
    NameArgument name(env, instanceName);
    if (name.made()) {
        why = checkJavaException(env, u"Exception j_getData arguments");
        if (!why.empty()) return 0;
    }
    jvalue args[1];
    args[0].l = name.get();
    LocalRef<jdoubleArray> array(
        env, static_cast<jdoubleArray>(env->CallObjectMethodA(state.sessionObject.get(), method, args)));
    // Checked before the null test: a throwing getData must not leave its
    // exception pending for the next JNI call.
    why = checkJavaException(env, u"Exception j_getData 2");
    if (!why.empty()) {
        why = std::string(kSessionClassSimpleName) + ".getData threw " + why;
        return 0;
    }
    if (!array) {
        traceWide(u"jdoubleArray is null");
        why = std::string(kSessionClassSimpleName) + ".getData answered null";
        return 0;
    }
    // Copied straight into place; copying part of an array that exists
    // cannot throw.
    const auto length = static_cast<std::size_t>(env->GetArrayLength(array.get()));
    const std::size_t n = std::min(length, capacity);
    if (n > 0) env->GetDoubleArrayRegion(array.get(), 0, static_cast<jsize>(n), into);
    return length;
}

fmi2Status callDoStepModel(const AttachScope& scope, const InstanceName& instanceName, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, const fmi2Real* inputs,
                       std::size_t inputCount, CallFailure* failure) {
    traceWide(u"j_stepModel...");
    CallFailure ignored;
    CallFailure& why = failure != nullptr ? *failure : ignored;
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    jmethodID method = findMethod(state, env, Method::doStepModel);
    if (method == nullptr) {
        why.ownReason = unavailable(state, Method::doStepModel);
        return fmi2Error;
    }
    NameArgument name(env, instanceName);
    if (name.made()) {
        why.thrown = checkJavaException(env, u"Exception j_stepModel arguments");
        if (!why.thrown.empty()) return fmi2Error;
    }
    // A new array every step: the Java side may keep the one it was given.
    // It is null exactly when making it threw; filling all of it cannot.
    const auto count = static_cast<jsize>(inputCount);
    LocalRef<jdoubleArray> array(env, env->NewDoubleArray(count));
    if (!array) {
        why.thrown = checkJavaException(env, u"Exception j_stepModel arguments");
        if (why.thrown.empty()) why.ownReason = "the Java VM could not make the array of step inputs";
        return fmi2Error;
    }
    if (count > 0) env->SetDoubleArrayRegion(array.get(), 0, count, inputs);
    jvalue args[4];
    args[0].l = name.get();
    args[1].d = currentCommunicationPoint;
    args[2].d = communicationStepSize;
    args[3].l = array.get();
    const jboolean result = env->CallBooleanMethodA(state.sessionObject.get(), method, args);
    // Cleared here, before anyone asks getLasterror about the failure.
    why.thrown = checkJavaException(env, u"Exception j_stepModel");
    if (!why.thrown.empty()) return fmi2Error;
    return result == JNI_TRUE ? fmi2OK : fmi2Error;
}

bool callGetLayout(const AttachScope& scope, const InstanceName& instanceName, ModelLayout& layout,
                   CallFailure* failure) {
    traceWide(u"j_getLayout");
    CallFailure ignored;
    CallFailure& why = failure != nullptr ? *failure : ignored;
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    jmethodID method = findMethod(state, env, Method::getLayout);
    if (method == nullptr) {
        why.ownReason = unavailable(state, Method::getLayout);
        return false;
    }
    NameArgument name(env, instanceName);
    if (name.made()) {
        why.thrown = checkJavaException(env, u"Exception j_getLayout arguments");
        if (!why.thrown.empty()) return false;
    }
    jvalue args[1];
    args[0].l = name.get();
    LocalRef<jintArray> array(
        env, static_cast<jintArray>(env->CallObjectMethodA(state.sessionObject.get(), method, args)));
    why.thrown = checkJavaException(env, u"Exception j_getLayout");
    if (!why.thrown.empty()) return false;
    // null is the Java side's failure, explained by getLasterror.
    if (!array) return false;
    jint dimensions[3] = {0, 0, 0};
    if (env->GetArrayLength(array.get()) != 3) {
        why.ownReason = std::string(kSessionClassSimpleName) +
                        ".getLayout answered an array of " +
                        std::to_string(env->GetArrayLength(array.get())) +
                        " values; expected 3 (number_of_reals, number_of_outputs, number_of_inputs)";
        return false;
    }
    env->GetIntArrayRegion(array.get(), 0, 3, dimensions);
    layout = {true, dimensions[0], dimensions[1], dimensions[2]};
    diag::traceLine("j_getLayout: reals: ", layout.reals, ". outputs: ", layout.outputs,
                    ". inputs: ", layout.inputs);
    return true;
}

// An array of exactly `length` elements, the instance's own while the length
// stays; null when making it threw (the caller checks).
template <typename Array>
Array reused(JNIEnv* env, ReusedArray<Array>& cached, jsize length, Array (JNIEnv::*make)(jsize)) {
    if (cached.array && cached.length == length) return cached.array.get();
    cached.array.reset();
    cached.length = -1;
    LocalRef<Array> made(env, (env->*make)(length));
    if (!made) return nullptr;
    cached.array = GlobalRef<Array>::to(env, made.get());
    if (cached.array) cached.length = length;
    return cached.array.get();
}

constexpr std::size_t kMostHeldValues = std::size_t{1} << 16;

void holdValues(const InstanceName& name, const fmi2ValueReference* vrs, const fmi2Real* values,
                std::size_t count) {
    if (!name.batched()) return;
    // fmi2ValueReference and jint have the same 32 bits: references above
    // 2^31 arrive negative, as each single setReal gives them.
    static_assert(sizeof(fmi2ValueReference) == sizeof(jint), "value references are 32 bits");
    const auto* refs = reinterpret_cast<const jint*>(vrs);
    name.java->heldRefs.insert(name.java->heldRefs.end(), refs, refs + count);
    name.java->heldValues.insert(name.java->heldValues.end(), values, values + count);
    // A host that sets values again and again without stepping would make
    // the held values grow without end: past a bound they go over at once,
    // still in their order and before the instance's next call.
    if (name.java->heldRefs.size() >= kMostHeldValues) {
        diag::traceLine("held values sent early: ", static_cast<std::uint64_t>(name.java->heldRefs.size()));
        AttachScope scope;
        sendHeldValues(scope, name);
    }
}

namespace {

// The held values as two arrays of their exact length (empty ones when
// none are held); false when the VM could not make them, with the exception
// in `thrown`. The values count as sent from here on.
bool heldArrays(JNIEnv* env, JavaInstance& java, jintArray& refs, jdoubleArray& values,
                std::string& thrown, const char16_t* exceptionText) {
    const auto count = static_cast<jsize>(java.heldRefs.size());
    refs = reused(env, java.setRefs, count, &JNIEnv::NewIntArray);
    values = refs != nullptr ? reused(env, java.setValues, count, &JNIEnv::NewDoubleArray) : nullptr;
    if (values != nullptr && count > 0) {
        env->SetIntArrayRegion(refs, 0, count, java.heldRefs.data());
        env->SetDoubleArrayRegion(values, 0, count, java.heldValues.data());
    }
    java.heldRefs.clear();
    java.heldValues.clear();
    if (values != nullptr) return true;
    thrown = checkJavaException(env, exceptionText);
    if (thrown.empty()) thrown = "the Java VM could not make the arrays of the values set";
    return false;
}

void sendHeldValues(const AttachScope& scope, const InstanceName& instanceName) {
    if (!instanceName.batched() || instanceName.java->heldRefs.empty()) return;
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    traceNullReferences(state);
    jmethodID method = findMethod(state, env, Method::setReals);
    if (method == nullptr) {
        instanceName.java->heldRefs.clear();
        instanceName.java->heldValues.clear();
        return;
    }
    jintArray refs = nullptr;
    jdoubleArray values = nullptr;
    std::string thrown;
    if (!heldArrays(env, *instanceName.java, refs, values, thrown, u"Exception in j_setReals before call")) {
        return;
    }
    jvalue args[3];
    args[0].l = instanceName.java->name.get();
    args[1].l = refs;
    args[2].l = values;
    env->CallVoidMethodA(state.sessionObject.get(), method, args);
    checkJavaException(env, u"Exception in j_setReals after call");
}

}  // namespace

fmi2Status callDoStepBatched(const AttachScope& scope, const InstanceName& instanceName,
                             fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                             const fmi2Real* inputs, std::size_t inputCount, fmi2Real* into,
                             std::size_t capacity, std::size_t& delivered, CallFailure* failure) {
    traceWide(u"j_doStepBatched...");
    delivered = 0;
    CallFailure ignored;
    CallFailure& why = failure != nullptr ? *failure : ignored;
    JNIEnv* env = scope.env();
    const BridgeState& state = scope.state();
    JavaInstance& java = *instanceName.java;
    jmethodID method = findMethod(state, env, Method::doStepBatched);
    if (method == nullptr) {
        why.ownReason = unavailable(state, Method::doStepBatched);
        return fmi2Error;
    }
    jintArray refs = nullptr;
    jdoubleArray values = nullptr;
    if (!heldArrays(env, java, refs, values, why.thrown, u"Exception j_doStepBatched arguments")) {
        return fmi2Error;
    }
    // The same arrays every step: the Java side is handed them for the call only.
    const auto count = static_cast<jsize>(inputCount);
    const auto room = static_cast<jsize>(capacity);
    jdoubleArray in = reused(env, java.stepInputs, count, &JNIEnv::NewDoubleArray);
    jdoubleArray out = in != nullptr ? reused(env, java.stepValues, room, &JNIEnv::NewDoubleArray) : nullptr;
    if (out == nullptr) {
        why.thrown = checkJavaException(env, u"Exception j_doStepBatched arguments");
        if (why.thrown.empty()) why.ownReason = "the Java VM could not make the arrays of the step";
        return fmi2Error;
    }
    if (count > 0) env->SetDoubleArrayRegion(in, 0, count, inputs);
    jvalue args[7];
    args[0].l = java.name.get();
    args[1].d = currentCommunicationPoint;
    args[2].d = communicationStepSize;
    args[3].l = refs;
    args[4].l = values;
    args[5].l = in;
    args[6].l = out;
    const jint answered = env->CallIntMethodA(state.sessionObject.get(), method, args);
    why.thrown = checkJavaException(env, u"Exception j_doStepBatched");
    // A negative answer is doStepModel's false: getLasterror says why.
    if (!why.thrown.empty() || answered < 0) return fmi2Error;
    delivered = static_cast<std::size_t>(answered);
    const std::size_t n = std::min(delivered, capacity);
    if (n > 0) env->GetDoubleArrayRegion(out, 0, static_cast<jsize>(n), into);
    return fmi2OK;
}

void callDoTerminate(const InstanceName& instanceName) {
    traceWide(u"doTerminate");
    traceNarrow(instanceName.text);
    AttachScope scope;
    BridgeState& state = scope.state();
    JNIEnv* env = scope.env();
    sendHeldValues(scope, instanceName);
    jmethodID method = findMethod(state, env, Method::doTerminate);
    if (method == nullptr) return;
    NameArgument name(env, instanceName);
    if (!checkJavaException(u"Exception j_doTerminate arguments").empty()) return;
    env->CallVoidMethod(state.sessionObject.get(), method, name.get());
    checkJavaException(u"Exception j_doTerminate");
}

void callDoFreeInstance(const InstanceName& instanceName, bool releaseSessionAfter) {
    traceWide(u"doFreeInstance");
    traceNarrow(instanceName.text);
    AttachScope scope;
    BridgeState& state = scope.state();
    JNIEnv* env = scope.env();
    sendHeldValues(scope, instanceName);
    jmethodID method = findMethod(state, env, Method::doFreeInstance);
    if (method == nullptr) return;  // the reference stays, as the call never happened
    NameArgument name(env, instanceName);
    if (checkJavaException(u"Exception j_doFreeInstance arguments").empty()) {
        env->CallVoidMethod(state.sessionObject.get(), method, name.get());
        checkJavaException(u"Exception j_doFreeInstance");
    }
    if (releaseSessionAfter) releaseUnusedJava();
}

bool hasSession() {
    BridgeLock lock;
    return static_cast<bool>(lock.state().sessionObject);
}

void clearLastError() {
    BridgeLock lock;
    lock.state().lastError.clear();
}

std::string lastError() {
    BridgeLock lock;
    return lock.state().lastError;
}

void releaseUnusedJava() {
    // Inside an export's bridge work, with the env it obtained (none: nothing
    // was made). No scope here: it would look the session class up again.
    BridgeLock lock;
    BridgeState& state = lock.state();
    releaseSession(state);
    // An FMU's own classes go with its last instance: their loader holds
    // the FMU's jars open, and a host that unloads and loads the library
    // for each run would otherwise keep every run's classes and files.
    if (state.ownClasses) {
        forgetSessionClass(state);
        releaseOwnLoader(state, threadEnv());
    }
}

}  // namespace vt::bridge
