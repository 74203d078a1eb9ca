// The instance record handed to the host as fmi2Component, every export's
// admitted states (as ORs of the flags of model_state.h), and the guards all
// exports share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag/log.h"
#include "fmi/model_state.h"
#include "javabridge/values.h"
#include "fmi2/fmi2Functions.h"

namespace vt::fmi {

struct FmuInstance {
    fmi2Real* realValues;
    fmi2Integer* integerValues;
    fmi2Boolean* booleanValues;
    fmi2String* stringValues;
    fmi2Boolean* eventIndicatorFlags;
    fmi2Real time;
    char* instanceName;
    fmi2Type fmuType;
    char* guid;
    // Points at ownCallbacks below: the host's record is only guaranteed
    // valid during fmi2Instantiate, so every message goes through our copy.
    const fmi2CallbackFunctions* callbacks;
    fmi2Boolean loggingOn;
    fmi2Boolean logCategories[diag::kCategoryCount];
    fmi2ComponentEnvironment componentEnvironment;
    std::uint32_t state;
    fmi2EventInfo eventInfo;
    fmi2Boolean valuesDirty;
    fmi2Boolean newEventIteration;

    fmi2CallbackFunctions ownCallbacks;
    // Entries of realValues: a later, larger answer from the Java side must
    // never let a value reference past the array.
    std::int32_t realCount;
    // What the bridge keeps of the instance on the Java side: its name as a
    // Java string, made once for all the calls on its behalf, and on the
    // batched path the values held for its next call (null: each call makes
    // a string of its own, and the plain path is taken).
    bridge::JavaInstance* javaInstance;
    // Own copy of the resource location given to fmi2Instantiate ("" for
    // none): fmi2Reset instantiates the Java side's model again with it.
    char* resourceLocation;
    // Set once the host has been warned that outputs did not arrive.
    fmi2Boolean outputsWarned;
    // The model's dimensions on the batched path (zeroed: not batched).
    bridge::ModelLayout layout;

    // The record, made with the host's allocator (which gives zeroed blocks)
    // and holding its own copy of the callbacks; null when the host has no memory.
    static FmuInstance* allocate(const fmi2CallbackFunctions& hostCallbacks);
    // The value arrays and copies of the texts. Every request is made even
    // after one failed, as the host may count them; false when any failed.
    bool allocateBlocks(std::int32_t reals, const char* name, const char* guidText,
                        const char* resourceLocationText);
    // realValues as `count` zeros, in a new array when the length changes;
    // false, with nothing changed, when the host has no memory for it.
    bool resetReals(std::int32_t count);
    // Gives every block obtained back to the host, the record last.
    void release() noexcept;

    diag::LogTarget logTarget() const noexcept {
        return {callbacks, componentEnvironment, instanceName, logCategories};
    }
    bridge::InstanceName name() const noexcept { return {instanceName, javaInstance, &layout}; }
    bridge::RealValues reals() noexcept {
        return {name(), realValues, realCount, &valuesDirty};
    }
};

// Every export that takes an instance, with its name as used in messages and
// its admitted-state mask. The table is the single place masks are written.
enum class ExportId : std::uint8_t {
    SetDebugLogging,
    FreeInstance,
    Reset,
    SetupExperiment,
    EnterInitializationMode,
    ExitInitializationMode,
    Terminate,
    GetReal,
    GetInteger,
    GetBoolean,
    GetString,
    SetReal,
    SetInteger,
    SetBoolean,
    SetString,
    SetRealInputDerivatives,
    GetRealOutputDerivatives,
    DoStep,
    CancelStep,
    GetStatus,
    GetRealStatus,
    GetIntegerStatus,
    GetBooleanStatus,
    GetStringStatus,
    EnterEventMode,
    NewDiscreteStates,
    EnterContinuousTimeMode,
    CompletedIntegratorStep,
    SetTime,
    SetContinuousStates,
    GetDerivatives,
    GetEventIndicators,
    GetContinuousStates,
    GetNominalsOfContinuousStates,
    GetFMUstate,
    SetFMUstate,
    FreeFMUstate,
    SerializedFMUstateSize,
    SerializeFMUstate,
    DeSerializeFMUstate,
    GetDirectionalDerivative,
    Count
};

struct ExportInfo {
    const char* name;
    const char16_t* traceName;
    std::uint32_t mask;
};

const ExportInfo& exportInfo(ExportId id) noexcept;

// The int a C host passed for an enum argument. A value outside the
// enumerators is legal in C but undefined when read through the C++ enum.
template <typename Enum>
int cEnumValue(const Enum& value) noexcept {
    static_assert(sizeof(Enum) == sizeof(int), "FMI enums are ints in C");
    int result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// Guards. A caller that gets true returns fmi2Error at once.
bool invalidState(FmuInstance* instance, const char* name, std::uint32_t mask);
bool invalidNumber(FmuInstance* instance, const char* name, const char* argument, std::size_t n,
                   std::int32_t expected);
// Refuses a null argument: the message, modelError, the trace.
bool refuseNullPointer(FmuInstance* instance, const char* name, const char* argument);
inline bool nullPointer(FmuInstance* instance, const char* name, const char* argument,
                        const void* pointer) {
    return pointer == nullptr && refuseNullPointer(instance, name, argument);
}
// Refuses a value reference outside 0..end-1: the message, modelError, the trace.
bool refuseValueReference(FmuInstance* instance, const char* name, fmi2ValueReference vr,
                          std::int32_t end);
inline bool vrOutOfRange(FmuInstance* instance, const char* name, fmi2ValueReference vr,
                         std::int32_t end) {
    // Unsigned comparison: a reference with its top bit set is never in range.
    if (end > 0 && vr < static_cast<std::uint32_t>(end)) return false;
    return refuseValueReference(instance, name, vr, end);
}
fmi2Status unsupportedFunction(FmuInstance* instance, const char* name, std::uint32_t mask);

// An fmi2Error message with category "logError", always sent.
template <typename... Args>
void errorMessage(const FmuInstance* instance, const char* format, Args... args) {
    diag::logAlways(instance->logTarget(), fmi2Error, diag::categoryNames[diag::logError], format,
                    args...);
}

// Whether call logs reach the host now. Loops that log every value ask once.
inline bool callLogged(const FmuInstance* instance) noexcept {
    return diag::categoryEnabled(instance->logCategories, diag::logFmiCall);
}

// A call log: fmi2OK, "logFmiCall", sent only when that category is on.
template <typename... Args>
void callLog(const FmuInstance* instance, const char* format, Args... args) {
    diag::logIfEnabled(instance->logTarget(), fmi2OK, diag::logFmiCall, format, args...);
}

// The null and state tests of the export prologue.
// Returns the record when the call is admitted, null when it was refused.
FmuInstance* admit(fmi2Component c, ExportId id);

// The whole prologue of an export without arguments: name trace, null and
// state tests, and its name as call log through the category filter.
FmuInstance* enterExport(fmi2Component c, ExportId id);

}  // namespace vt::fmi
