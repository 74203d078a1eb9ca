/*
 * Holds the export table, which pairs each export that takes an instance with the states it
 * admits, together with the instance record's memory lifecycle and the checks that exports run
 * before their work. Every block of a record comes from the host's allocateMemory through a copy
 * of the callbacks kept inside the record, and release returns each block through that same copy.
 * admit and enterExport look up an export's row and apply invalidState. The refuse and invalid
 * helpers move the instance to modelError, send an error message and return true, so the caller
 * can return straight away.
 */
#include "fmi/instance.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "diag/trace.h"

namespace vt::fmi {

namespace {

// The name is written as a literal: the logger's formats are the library's
// own string literals (the call-sequence harness checks every message
// against them), and an export's name is its call log's format.
#define VT_EXPORT(name, mask) {name, u"" name, mask}

// The sets the table below is written with.
constexpr std::uint32_t kAnyLiveState =
    modelInstantiated | modelInitializationMode | modelEventMode | modelContinuousTimeMode |
    modelStepComplete | modelStepInProgress | modelStepFailed | modelStepCanceled |
    modelTerminated | modelError;
// Every live state except a step in progress, so reset, free and the FMU-state exports are refused
// only while a step is in progress.
constexpr std::uint32_t kNotStepping = kAnyLiveState & ~modelStepInProgress;
constexpr std::uint32_t kSettable =
    modelInstantiated | modelInitializationMode | modelEventMode | modelStepComplete;
constexpr std::uint32_t kAfterStepping =
    modelStepFailed | modelStepCanceled | modelTerminated | modelError;
constexpr std::uint32_t kEventOrContinuous = modelEventMode | modelContinuousTimeMode;
constexpr std::uint32_t kEnded = modelTerminated | modelError;

// Admitted states of every export that takes an instance, in ExportId order.
constexpr std::array<ExportInfo, static_cast<std::size_t>(ExportId::Count)> kExports{{
    VT_EXPORT("fmi2SetDebugLogging", kAnyLiveState),
    VT_EXPORT("fmi2FreeInstance", kNotStepping),
    VT_EXPORT("fmi2Reset", kNotStepping),
    VT_EXPORT("fmi2SetupExperiment", modelInstantiated),
    VT_EXPORT("fmi2EnterInitializationMode", modelInstantiated),
    VT_EXPORT("fmi2ExitInitializationMode", modelInitializationMode),
    VT_EXPORT("fmi2Terminate", modelEventMode | modelContinuousTimeMode | modelStepComplete | modelStepFailed),
    VT_EXPORT("fmi2GetReal", kNotStepping & ~modelInstantiated),
    VT_EXPORT("fmi2GetInteger", kNotStepping & ~modelInstantiated),
    VT_EXPORT("fmi2GetBoolean", kNotStepping & ~modelInstantiated),
    VT_EXPORT("fmi2GetString", kNotStepping & ~modelInstantiated),
    VT_EXPORT("fmi2SetReal", kSettable | modelContinuousTimeMode),
    VT_EXPORT("fmi2SetInteger", kSettable),
    VT_EXPORT("fmi2SetBoolean", kSettable),
    VT_EXPORT("fmi2SetString", kSettable),
    VT_EXPORT("fmi2SetRealInputDerivatives", modelInstantiated | modelInitializationMode | modelStepComplete),
    VT_EXPORT("fmi2GetRealOutputDerivatives", modelStepComplete | kAfterStepping),
    VT_EXPORT("fmi2DoStep", modelStepComplete),
    VT_EXPORT("fmi2CancelStep", modelStepInProgress),
    VT_EXPORT("fmi2GetStatus", modelStepComplete | modelStepInProgress | modelStepFailed | modelTerminated),
    VT_EXPORT("fmi2GetRealStatus", modelStepComplete | modelStepInProgress | modelStepFailed | modelTerminated),
    VT_EXPORT("fmi2GetIntegerStatus", modelStepComplete | modelStepInProgress | modelStepFailed | modelTerminated),
    VT_EXPORT("fmi2GetBooleanStatus", modelStepComplete | modelStepInProgress | modelStepFailed | modelTerminated),
    VT_EXPORT("fmi2GetStringStatus", modelStepComplete | modelStepInProgress | modelStepFailed | modelTerminated),
    VT_EXPORT("fmi2EnterEventMode", kEventOrContinuous),
    VT_EXPORT("fmi2NewDiscreteStates", modelEventMode),
    VT_EXPORT("fmi2EnterContinuousTimeMode", modelEventMode),
    VT_EXPORT("fmi2CompletedIntegratorStep", modelContinuousTimeMode),
    VT_EXPORT("fmi2SetTime", kEventOrContinuous),
    VT_EXPORT("fmi2SetContinuousStates", modelContinuousTimeMode),
    VT_EXPORT("fmi2GetDerivatives", kEventOrContinuous | kEnded),
    VT_EXPORT("fmi2GetEventIndicators", modelInitializationMode | kEventOrContinuous | kEnded),
    VT_EXPORT("fmi2GetContinuousStates", modelInitializationMode | kEventOrContinuous | kEnded),
    VT_EXPORT("fmi2GetNominalsOfContinuousStates", modelInstantiated | kEventOrContinuous | kEnded),
    VT_EXPORT("fmi2GetFMUstate", kNotStepping),
    VT_EXPORT("fmi2SetFMUstate", kNotStepping),
    VT_EXPORT("fmi2FreeFMUstate", kNotStepping),
    VT_EXPORT("fmi2SerializedFMUstateSize", kNotStepping),
    VT_EXPORT("fmi2SerializeFMUstate", kNotStepping),
    VT_EXPORT("fmi2DeSerializeFMUstate", kNotStepping),
    VT_EXPORT("fmi2GetDirectionalDerivative", kNotStepping & ~modelInstantiated),
}};

#undef VT_EXPORT

// The text must not be null, since strlen reads it; the copy includes the terminator, and the
// result is null when the host's allocation fails.
char* copyText(const fmi2CallbackFunctions& callbacks, const char* text) {
    const std::size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(callbacks.allocateMemory(length + 1, 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

}  // namespace

// The record's pointer fields start null only if allocateMemory zeroes, as FMI defines it (like
// calloc). Pointing callbacks at the record's own copy means later calls do not depend on the
// host's struct staying alive.
FmuInstance* FmuInstance::allocate(const fmi2CallbackFunctions& hostCallbacks) {
    auto* record = static_cast<FmuInstance*>(hostCallbacks.allocateMemory(1, sizeof(FmuInstance)));
    if (record == nullptr) return nullptr;
    record->ownCallbacks = hostCallbacks;
    record->callbacks = &record->ownCallbacks;
    return record;
}

// Every block is requested even after one fails, and success needs all eight to be non-null. A
// host that returns null for the zero-count requests therefore fails the whole allocation, and
// release frees whichever blocks were obtained.
bool FmuInstance::allocateBlocks(std::int32_t reals, const char* name, const char* guidText,
                                 const char* resourceLocationText) {
    const fmi2CallbackFunctions& host = ownCallbacks;
    // Set before the allocation, so it holds the requested count even when realValues comes back
    // null.
    realCount = reals;
    realValues = static_cast<fmi2Real*>(
        host.allocateMemory(static_cast<std::size_t>(reals), sizeof(fmi2Real)));
    integerValues = static_cast<fmi2Integer*>(host.allocateMemory(0, sizeof(fmi2Integer)));
    booleanValues = static_cast<fmi2Boolean*>(host.allocateMemory(0, sizeof(fmi2Boolean)));
    stringValues = static_cast<fmi2String*>(host.allocateMemory(0, sizeof(fmi2String)));
    eventIndicatorFlags = static_cast<fmi2Boolean*>(host.allocateMemory(1, sizeof(fmi2Boolean)));
    instanceName = copyText(host, name);
    guid = copyText(host, guidText);
    resourceLocation = copyText(host, resourceLocationText);
    return realValues && integerValues && booleanValues && stringValues && eventIndicatorFlags &&
           instanceName && guid && resourceLocation;
}

// Same count: the array is zeroed in place. Otherwise the new array is allocated and zeroed before
// the old one is freed, so a failed allocation leaves the old array and count untouched. For
// example, going from 3 to 5 gives a zeroed 5-element array and a realCount of 5.
bool FmuInstance::resetReals(std::int32_t count) {
    if (count == realCount) {
        std::fill_n(realValues, count, 0.0);
        return true;
    }
    auto* values = static_cast<fmi2Real*>(
        ownCallbacks.allocateMemory(static_cast<std::size_t>(count), sizeof(fmi2Real)));
    if (values == nullptr) return false;
    std::fill_n(values, count, 0.0);
    ownCallbacks.freeMemory(realValues);
    realValues = values;
    realCount = count;
    return true;
}

void FmuInstance::release() noexcept {
    // The record holds the callbacks: they are read before it goes.
    const fmi2CallbackFunctions host = ownCallbacks;
    // Null entries are skipped, so a record from a failed allocateBlocks can be released too.
    void* blocks[] = {realValues,          integerValues, booleanValues, stringValues,
                      eventIndicatorFlags, instanceName,  guid,          resourceLocation};
    for (void* block : blocks) {
        if (block != nullptr) host.freeMemory(block);
    }
    // Freed last, after its blocks, through the local copy of the callbacks.
    host.freeMemory(this);
}

// The id must be below ExportId::Count, and kExports must list its rows in ExportId order, since
// the id indexes the table directly.
const ExportInfo& exportInfo(ExportId id) noexcept {
    return kExports[static_cast<std::size_t>(id)];
}

// A null instance is refused without a message, because there is no record to log through. States
// are single-bit flags, so a mask admits any of its bits. For example, fmi2DoStep in
// modelInstantiated ANDs to zero with modelStepComplete, so the instance moves to modelError and
// the host receives "fmi2DoStep: Illegal call sequence."
bool invalidState(FmuInstance* instance, const char* name, std::uint32_t mask) {
    if (instance == nullptr) {
        diag::traceWide(u"    invalidState !comp return true");
        return true;
    }
    if ((instance->state & mask) != 0) return false;
    diag::traceWide(u"    invalidState: modelError");
    instance->state = modelError;
    errorMessage(instance, "%s: Illegal call sequence.", name);
    diag::traceWide(u"    invalidState: return true");
    return true;
}

bool invalidNumber(FmuInstance* instance, const char* name, const char* argument, std::size_t n,
                   std::int32_t expected) {
    diag::traceWide(u"    invalidNumber");
    // expected passes through uint32 to size_t, so -1 becomes 4294967295 and could equal n; the
    // sign test keeps a negative expected from ever matching.
    if (n == static_cast<std::size_t>(static_cast<std::uint32_t>(expected)) && expected >= 0) {
        return false;
    }
    instance->state = modelError;
    errorMessage(instance, "%s: Invalid argument %s = %d. Expected %d.", name, argument,
                 static_cast<int>(n), static_cast<int>(expected));
    return true;
}

// Always refuses: the instance moves to modelError and the host is told which argument was null.
bool refuseNullPointer(FmuInstance* instance, const char* name, const char* argument) {
    instance->state = modelError;
    errorMessage(instance, "%s: Invalid argument %s = NULL.", name, argument);
    diag::traceWide(u"    nullPointer: return fmi2True");
    return true;
}

// The reference is reported as unsigned, and end goes only to the trace, not to the host.
bool refuseValueReference(FmuInstance* instance, const char* name, fmi2ValueReference vr,
                          std::int32_t end) {
    errorMessage(instance, "%s: Illegal value reference %u.", name, vr);
    instance->state = modelError;
    diag::traceLine("    vrOutOfRange: return fmi2True. vr: ", vr, ". end: ", end);
    return true;
}

// The state is checked first, so an out-of-sequence call reports an illegal call sequence rather
// than "not implemented". Either way the result is fmi2Error.
fmi2Status unsupportedFunction(FmuInstance* instance, const char* name, std::uint32_t mask) {
    diag::traceWide(u"unsupportedFunction");
    if (invalidState(instance, name, mask)) return fmi2Error;
    callLog(instance, name);
    errorMessage(instance, "%s: Function not implemented.", name);
    return fmi2Error;
}

// Returns null for a null component or for a state outside the export's row, and the refusal is
// already reported by then.
FmuInstance* admit(fmi2Component c, ExportId id) {
    auto* instance = static_cast<FmuInstance*>(c);
    const ExportInfo& info = exportInfo(id);
    if (invalidState(instance, info.name, info.mask)) return nullptr;
    return instance;
}

// Same steps as openExport's run with CallLog::name, but without the exception boundary or the
// bridge lock.
FmuInstance* enterExport(fmi2Component c, ExportId id) {
    diag::traceWide(exportInfo(id).traceName);
    FmuInstance* instance = admit(c, id);
    if (instance != nullptr) {
        // The export's own name is its whole call message.
        callLog(instance, exportInfo(id).name);
    }
    return instance;
}

}  // namespace vt::fmi
