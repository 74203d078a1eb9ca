// One wrapper per method of the Java session class. The wrappers are the only
// place where FMI values become Java values and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fmi2/fmi2Functions.h"
#include "javabridge/bridge.h"

namespace vt::bridge {

// The property keys the library asks getProp for.
enum class PropertyKey { numberOfReals, numberOfOutputs, numberOfInputs };

// Why a call into Java did not succeed, as far as the library can tell.
struct CallFailure {
    // The library's own reason (a missing method, no usable Java VM or
    // session object): the Java side knows nothing of it and is not asked.
    std::string ownReason;
    // The description of an exception the call threw.
    std::string thrown;
};

bool callInitConnection(CallFailure* failure = nullptr);
bool callDoInstantiate(const InstanceName& name, const char* resourceLocation,
                     CallFailure* failure = nullptr);
// getProp's answer read as a dimension (parseDimension); 0 when there is none.
std::int32_t callGetProp(const InstanceName& name, PropertyKey key);
std::string callGetLastError();
bool callDoSetupExperiment(const InstanceName& name, fmi2Real startTime, bool stopTimeDefined,
                         fmi2Real stopTime);
bool callDoInitializeModel(const InstanceName& name);
void callDoTerminate(const InstanceName& name);
// releaseSession: this is the last live instance, so the session object's
// global reference goes once the Java side has been told.
void callDoFreeInstance(const InstanceName& name, bool releaseSession);
// Lets go of what only live instances need: the session object and, for an
// FMU with its own classes, those classes and the jars their loader holds.
// Called inside an export's bridge work.
void releaseUnusedJava();

// These three run inside the caller's AttachScope, made once for a whole loop or step.
void callSetReal(const AttachScope& scope, const InstanceName& name, fmi2ValueReference vr,
                 fmi2Real value);
// The outputs getData delivers, copied into `into` up to `capacity` values.
// Returns how many Java delivered (0 when none: no method, null, failure);
// missing receives why no values arrived (a missing method, a null answer,
// an exception) and stays empty when getData answered an array.
std::size_t callGetData(const AttachScope& scope, const InstanceName& name, fmi2Real* into, std::size_t capacity,
                      std::string* missing = nullptr);
fmi2Status callDoStepModel(const AttachScope& scope, const InstanceName& name, fmi2Real currentCommunicationPoint,
                       fmi2Real communicationStepSize, const fmi2Real* inputs,
                       std::size_t inputCount, CallFailure* failure = nullptr);

// The batched contract (offersBatched). getLayout: the model's dimensions,
// false with the failure when none came. Runs inside the caller's scope.
bool callGetLayout(const AttachScope& scope, const InstanceName& name, ModelLayout& layout,
                   CallFailure* failure = nullptr);
// Values fmi2SetReal accepted, held for the instance's next Java call: a
// step carries them (doStepBatched), any other call sends them first
// (setReals), so the Java side sees them in the order the host set them,
// before anything else, as one setReal call each would have shown it.
void holdValues(const InstanceName& name, const fmi2ValueReference* vrs, const fmi2Real* values,
                std::size_t count);
// The held values, the step and getData in one call: on fmi2OK the values
// are copied into `into` up to `capacity` and `delivered` says how many Java gave.
fmi2Status callDoStepBatched(const AttachScope& scope, const InstanceName& name,
                             fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                             const fmi2Real* inputs, std::size_t inputCount, fmi2Real* into,
                             std::size_t capacity, std::size_t& delivered,
                             CallFailure* failure = nullptr);

// Whether a session object exists to compute the models.
bool hasSession();

// The reason the last failed bridge operation left, and its reset.
std::string lastError();
void clearLastError();

// Why a Java call failed, never empty: the library's own reason when it has
// one; otherwise the Java side's text (getLasterror), the exception that made
// the call fail, or, when Java gave neither, that `method` gave `answer`.
std::string failureReason(const CallFailure& failure, const char* method,
                          const char* answer = "false");

}  // namespace vt::bridge
