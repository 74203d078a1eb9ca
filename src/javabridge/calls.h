// One wrapper per method of the Java session class. The wrappers are the only
// place where FMI values become Java values and back.
#pragma once

#include <cstddef>
#include <string>

#include "fmi2/fmi2Functions.h"
#include "javabridge/session.h"

namespace vt::bridge {

// The property keys the library asks getProp for.
enum class PropertyKey { numberOfReals, numberOfOutputs, numberOfInputs };

bool j_initConnection();
// exceptionText receives the description of an exception doInstantiate threw.
bool j_doInstantiate(const InstanceName& name, const char* resourceLocation,
                     std::string* exceptionText = nullptr);
std::string j_getProp(const InstanceName& name, PropertyKey key);
void j_setProp(const char* first, const char* second, const char* third);
std::string j_getLasterror();
bool j_doSetupExperiment(const InstanceName& name, fmi2Real startTime, bool stopTimeDefined,
                         fmi2Real stopTime);
bool j_doInitializeModel(const InstanceName& name);
void j_doTerminate(const InstanceName& name);
// releaseSession: this is the last live instance, so the session object's
// global reference goes once the Java side has been told.
void j_doFreeInstance(const InstanceName& name, bool releaseSession);

// These three rely on the caller's AttachScope.
// env: the calling thread's (threadEnv()), fetched once for a whole loop.
void j_doSetReal(JNIEnv* env, const InstanceName& name, fmi2ValueReference vr, fmi2Real value);
// The outputs getData delivers, copied into `into` up to `capacity` values.
// Returns how many Java delivered (0 when none: no method, null, failure).
std::size_t j_getData(const InstanceName& name, fmi2Real* into, std::size_t capacity);
// exceptionText receives the description of an exception doStepModel threw.
fmi2Status j_stepModel(const InstanceName& name, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, const fmi2Real* inputs,
                       std::size_t inputCount, std::string* exceptionText = nullptr);

bool hasSession() noexcept;

// Why a Java call failed: the Java side's own text, or, when it has none, the
// exception that made the call fail (empty when there was none).
std::string failureReason(const std::string& exceptionText);

}  // namespace vt::bridge
