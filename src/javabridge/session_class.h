// What the library needs of a session class: every method it calls, with
// the exact signature it calls it with, checked once when the class is
// first used. A method the class lacks is allowed (each call of it takes its
// not-found path); a method of that name with another signature is not: the
// library would call nothing, or the wrong thing, without a word.
#pragma once

#include <jni.h>

#include <array>
#include <cstddef>
#include <string>

#include "vtfmu/facts.h"

namespace vt::bridge {

using vtfmu::kSessionClass;
using vtfmu::kSessionClassDotted;
using vtfmu::kSessionClassSimpleName;
inline constexpr const char* kCreateSignature = vtfmu::kSessionFactorySignature;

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
    // The batched contract: a session class offers all three or none.
    getLayout,
    setReals,
    doStepBatched,
    count
};

// The first and the last method of the batched contract in Method.
inline constexpr Method kFirstBatched = Method::getLayout;
inline constexpr Method kLastBatched = Method::doStepBatched;

struct MethodInfo {
    const char* name;
    const char* signature;
    const char16_t* notFound;
};

inline constexpr std::array<MethodInfo, static_cast<std::size_t>(Method::count)> kMethods{{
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
    {"getLayout", "(Ljava/lang/String;)[I", u"method getLayout not found"},
    {"setReals", "(Ljava/lang/String;[I[D)V", u"method setReals not found"},
    {"doStepBatched", "(Ljava/lang/String;DD[I[D[D[D)I", u"method doStepBatched not found"},
}};

inline const MethodInfo& methodInfo(Method which) noexcept {
    return kMethods[static_cast<std::size_t>(which)];
}

// The instance methods of the session class in use; null for one it lacks.
using MethodIds = std::array<jmethodID, static_cast<std::size_t>(Method::count)>;

// Whether the class behind `ids` offers the batched contract: a step is then
// one Java call, and values set in one fmi2SetReal go over in one.
inline bool offersBatched(const MethodIds& ids) noexcept {
    return ids[static_cast<std::size_t>(kLastBatched)] != nullptr;
}

// Looks every instance method up with its signature into `ids`. Returns
// empty when the class keeps the contract, else every method that has the
// wrong signature, each with the signature found and the one expected, and
// the methods missing from a batched contract offered in part.
std::string checkSessionMethods(JNIEnv* env, jclass cls, MethodIds& ids);

// Why GetStaticMethodID found no `create`, with its exception still pending:
// the class's static initialiser threw (`initFailed` says so), `create` has
// another signature, or there is none. Clears the exception.
enum class InitFailure { no, yes };
std::string missingCreateReason(JNIEnv* env, jclass cls, InitFailure& initFailed);

// The pending exception as "class: message", its cause appended (an
// ExceptionInInitializerError says nothing without its cause). Clears it,
// without printing anything.
std::string takeExceptionText(JNIEnv* env);

}  // namespace vt::bridge
