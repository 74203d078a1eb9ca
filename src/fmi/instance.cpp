#include "fmi/instance.h"

#include <array>

#include "diag/trace.h"

namespace vt::fmi {

namespace {

#define VT_EXPORT(name, mask) {#name, u## #name, mask}

// Admitted states of every export that takes an instance, in ExportId order.
constexpr std::array<ExportInfo, static_cast<std::size_t>(ExportId::Count)> kExports{{
    VT_EXPORT(fmi2SetDebugLogging, 0x7fe),
    VT_EXPORT(fmi2FreeInstance, 0x7be),
    VT_EXPORT(fmi2Reset, 0x7be),
    VT_EXPORT(fmi2SetupExperiment, 0x002),
    VT_EXPORT(fmi2EnterInitializationMode, 0x002),
    VT_EXPORT(fmi2ExitInitializationMode, 0x004),
    VT_EXPORT(fmi2Terminate, 0x0b8),
    VT_EXPORT(fmi2GetReal, 0x7bc),
    VT_EXPORT(fmi2GetInteger, 0x7bc),
    VT_EXPORT(fmi2GetBoolean, 0x7bc),
    VT_EXPORT(fmi2GetString, 0x7bc),
    VT_EXPORT(fmi2SetReal, 0x03e),
    VT_EXPORT(fmi2SetInteger, 0x02e),
    VT_EXPORT(fmi2SetBoolean, 0x02e),
    VT_EXPORT(fmi2SetString, 0x02e),
    VT_EXPORT(fmi2SetRealInputDerivatives, 0x026),
    VT_EXPORT(fmi2GetRealOutputDerivatives, 0x7a0),
    VT_EXPORT(fmi2DoStep, 0x020),
    VT_EXPORT(fmi2CancelStep, 0x040),
    VT_EXPORT(fmi2GetStatus, 0x2e0),
    VT_EXPORT(fmi2GetRealStatus, 0x2e0),
    VT_EXPORT(fmi2GetIntegerStatus, 0x2e0),
    VT_EXPORT(fmi2GetBooleanStatus, 0x2e0),
    VT_EXPORT(fmi2GetStringStatus, 0x2e0),
    VT_EXPORT(fmi2EnterEventMode, 0x018),
    VT_EXPORT(fmi2NewDiscreteStates, 0x008),
    VT_EXPORT(fmi2EnterContinuousTimeMode, 0x008),
    VT_EXPORT(fmi2CompletedIntegratorStep, 0x010),
    VT_EXPORT(fmi2SetTime, 0x018),
    VT_EXPORT(fmi2SetContinuousStates, 0x010),
    VT_EXPORT(fmi2GetDerivatives, 0x618),
    VT_EXPORT(fmi2GetEventIndicators, 0x61c),
    VT_EXPORT(fmi2GetContinuousStates, 0x61c),
    VT_EXPORT(fmi2GetNominalsOfContinuousStates, 0x61a),
    VT_EXPORT(fmi2GetFMUstate, 0x7be),
    VT_EXPORT(fmi2SetFMUstate, 0x7be),
    VT_EXPORT(fmi2FreeFMUstate, 0x7be),
    VT_EXPORT(fmi2SerializedFMUstateSize, 0x7be),
    VT_EXPORT(fmi2SerializeFMUstate, 0x7be),
    VT_EXPORT(fmi2DeSerializeFMUstate, 0x7be),
    VT_EXPORT(fmi2GetDirectionalDerivative, 0x7bc),
}};

#undef VT_EXPORT

}  // namespace

const ExportInfo& exportInfo(ExportId id) noexcept {
    return kExports[static_cast<std::size_t>(id)];
}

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
    if (n == static_cast<std::size_t>(static_cast<std::uint32_t>(expected)) && expected >= 0) {
        return false;
    }
    instance->state = modelError;
    errorMessage(instance, "%s: Invalid argument %s = %d. Expected %d.", name, argument,
                 static_cast<int>(n), static_cast<int>(expected));
    return true;
}

bool refuseNullPointer(FmuInstance* instance, const char* name, const char* argument) {
    instance->state = modelError;
    errorMessage(instance, "%s: Invalid argument %s = NULL.", name, argument);
    diag::traceWide(u"    nullPointer: return fmi2True");
    return true;
}

bool refuseValueReference(FmuInstance* instance, const char* name, fmi2ValueReference vr,
                          std::int32_t end) {
    errorMessage(instance, "%s: Illegal value reference %u.", name, vr);
    instance->state = modelError;
    diag::traceLine("    vrOutOfRange: return fmi2True. vr: ", vr, ". end: ", end);
    return true;
}

fmi2Status unsupportedFunction(FmuInstance* instance, const char* name, std::uint32_t mask) {
    diag::traceWide(u"unsupportedFunction");
    if (invalidState(instance, name, mask)) return fmi2Error;
    callLog(instance, name);
    errorMessage(instance, "%s: Function not implemented.", name);
    return fmi2Error;
}

FmuInstance* admit(fmi2Component c, ExportId id) {
    auto* instance = static_cast<FmuInstance*>(c);
    const ExportInfo& info = exportInfo(id);
    if (invalidState(instance, info.name, info.mask)) return nullptr;
    return instance;
}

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
