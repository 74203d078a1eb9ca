// Co-simulation: fmi2DoStep, fmi2CancelStep, the five status queries and the
// two derivative exports. Steps are synchronous: never pending.
#include <cmath>
#include <optional>
#include <string>

#include "diag/trace.h"
#include "fmi/boundary.h"
#include "fmi/export_opening.h"
#include "fmi/lifecycle.h"
#include "javabridge/calls.h"
#include "javabridge/bridge.h"
#include "javabridge/values.h"

using namespace vt;
using namespace vt::fmi;
using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

namespace {

constexpr const char* kStatusKindNames[] = {"fmi2DoStepStatus", "fmi2PendingStatus",
                                            "fmi2LastSuccessfulTime", "fmi2Terminated"};

// The inputs go to doStepModel, the new outputs come back into realValues.
// The thread stays attached for the whole step.
fmi2Status stepModel(FmuInstance* instance, fmi2Real communicationStepSize,
                     bridge::CallFailure* failure) {
    traceWide(u"stepModel");
    traceNarrow(instance->instanceName);
    bridge::AttachScope scope;
    const std::int32_t nIn = bridge::getNumberOfInputs(instance->name());
    const std::int32_t nOut = bridge::getNumberOfOutputs(instance->name());
    const bridge::InputBlock inputs = bridge::gatherInputs(instance->reals(), nOut, nIn);
    if (instance->name().batched()) {
        bridge::OutputDelivery delivery;
        const fmi2Status result = bridge::stepBatched(scope, instance->reals(), instance->time,
                                                      communicationStepSize, inputs, delivery, failure);
        if (result != fmi2OK) {
            traceLine("j_stepModel did not return fmi2OK: ", static_cast<int>(result));
            return result;
        }
        warnOutputsMissing(instance, "fmi2DoStep", bridge::outputShortfall(delivery, nOut));
        return fmi2OK;
    }
    // Every Java call so far was checked where it was made, so nothing can be
    // pending before the step or after the outputs: no check is made there.
    const fmi2Status result = bridge::callDoStepModel(scope, instance->name(), instance->time,
                                                  communicationStepSize, inputs.values,
                                                  inputs.count, failure);
    if (result != fmi2OK) {
        traceLine("j_stepModel did not return fmi2OK: ", static_cast<int>(result));
        return result;
    }
    const bridge::OutputDelivery delivery = bridge::fetchOutputs(scope, instance->reals());
    warnOutputsMissing(instance, "fmi2DoStep", bridge::outputShortfall(delivery, nOut));
    return fmi2OK;
}

fmi2Status getStatus(const char* name, fmi2Component c, int kind) {
    traceWide(u"getStatus");
    auto* instance = static_cast<FmuInstance*>(c);
    if (invalidState(instance, name, exportInfo(ExportId::GetStatus).mask)) return fmi2Error;
    const bool known = kind >= fmi2DoStepStatus && kind <= fmi2Terminated;
    callLog(instance, "%s: fmi2StatusKind = %s", name,
            known ? kStatusKindNames[kind] : "(unknown status kind)");
    switch (kind) {
        case fmi2DoStepStatus:
            errorMessage(instance,
                         "%s: Can be called with fmi2DoStepStatus when fmi2DoStep returned "
                         "fmi2Pending. This is not the case.",
                         name);
            break;
        case fmi2PendingStatus:
            errorMessage(instance,
                         "%s: Can be called with fmi2PendingStatus when fmi2DoStep returned "
                         "fmi2Pending. This is not the case.",
                         name);
            break;
        case fmi2LastSuccessfulTime:
            errorMessage(instance,
                         "%s: Can be called with fmi2LastSuccessfulTime when fmi2DoStep returned "
                         "fmi2Discard. This is not the case.",
                         name);
            break;
        case fmi2Terminated:
            errorMessage(instance,
                         "%s: Can be called with fmi2Terminated when fmi2DoStep returned "
                         "fmi2Discard. This is not the case.",
                         name);
            break;
        default:
            break;
    }
    return fmi2Discard;
}

// The one status kind an export answers itself, from the instance record.
template <typename T, typename Read>
fmi2Status answerStatus(fmi2Component c, ExportId id, T* value, Read read) {
    FmuInstance* instance = admit(c, id);
    if (instance == nullptr) return fmi2Error;
    if (nullPointer(instance, exportInfo(id).name, "value", value)) return fmi2Error;
    *value = read(instance);
    return fmi2OK;
}

// The opening of the five status queries: the name to the trace, then the
// kind it answers from the instance record (none for most), or the refusal
// every other kind gets.
template <typename T, typename Read>
// `kind` is the host's int (cEnumValue): any value may arrive, and only an
// int may hold one that names no status kind.
fmi2Status statusQuery(ExportId id, fmi2Component c, int kind,
                       std::optional<int> answered, T* value, Read read) {
    const ExportInfo& info = exportInfo(id);
    return guarded(info.name, c, fmi2Error, [&] {
        traceWide(info.traceName);
        if (!answered || kind != *answered) return getStatus(info.name, c, kind);
        return answerStatus(c, id, value, read);
    });
}

// For the queries that answer no kind themselves.
fmi2Status refusedQuery(ExportId id, fmi2Component c, int kind) {
    int* none = nullptr;
    return statusQuery(id, c, kind, std::nullopt, none, [](const FmuInstance*) { return 0; });
}

}  // namespace

extern "C" {

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                      fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    return openExport<Bridge::locked>(ExportId::DoStep, c, CallLog::byBody,
                                      [&](FmuInstance* instance) {
        callLog(instance,
                "fmi2DoStep: currentCommunicationPoint = %g, communicationStepSize = %g, "
                "noSetFMUStatePriorToCurrentPoint = fmi2%s",
                currentCommunicationPoint, communicationStepSize,
                noSetFMUStatePriorToCurrentPoint ? "True" : "False");
        // NaN and infinities would reach the Java side as a step; refuse them.
        if (!(communicationStepSize > 0) || !std::isfinite(communicationStepSize)) {
            // "Fount" keeps its spelling: hosts and their logs match this
            // message as it has been sent, and a corrected word would break them.
            errorMessage(instance, "fmi2DoStep: communication step size must be > 0. Fount %g.",
                         communicationStepSize);
            instance->state = modelError;
            return fmi2Error;
        }
        // Two finite numbers can still add up to infinity: the model would
        // be asked to step to a time that does not exist.
        const double stepEnd = currentCommunicationPoint + communicationStepSize;
        if (!std::isfinite(currentCommunicationPoint) || !std::isfinite(stepEnd)) {
            errorMessage(instance,
                         "fmi2DoStep: the step from %g by %g does not end at a finite time.",
                         currentCommunicationPoint, communicationStepSize);
            instance->state = modelError;
            return fmi2Error;
        }
        if (sessionMissing(instance, "fmi2DoStep")) {
            instance->state = modelError;
            return fmi2Error;
        }
        instance->time = currentCommunicationPoint;
        bridge::CallFailure failure;
        if (stepModel(instance, communicationStepSize, &failure) == fmi2OK) return fmi2OK;
        traceWide(u"stepModel did not return fmi2OK");
        const bool batched = instance->name().batched();
        errorMessage(instance, "Error: %s",
                     bridge::failureReason(failure, batched ? "doStepBatched" : "doStepModel",
                                           batched ? "null" : "false")
                         .c_str());
        instance->state = modelError;
        return fmi2Error;
    });
}

fmi2Status fmi2CancelStep(fmi2Component c) {
    return openExport(ExportId::CancelStep, c, CallLog::name,
                      [&](FmuInstance* instance) {
        errorMessage(instance,
                     "fmi2CancelStep: Can be called when fmi2DoStep returned fmi2Pending. This is "
                     "not the case.");
        return fmi2Error;
    });
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* /*value*/) {
    return refusedQuery(ExportId::GetStatus, c, cEnumValue(s));
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    return statusQuery(ExportId::GetRealStatus, c, cEnumValue(s), fmi2LastSuccessfulTime, value,
                       [](const FmuInstance* in) { return in->time; });
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* /*value*/) {
    return refusedQuery(ExportId::GetIntegerStatus, c, cEnumValue(s));
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    return statusQuery(ExportId::GetBooleanStatus, c, cEnumValue(s), fmi2Terminated, value,
                       [](const FmuInstance* in) { return in->eventInfo.terminateSimulation; });
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* /*value*/) {
    return refusedQuery(ExportId::GetStringStatus, c, cEnumValue(s));
}

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference /*vr*/[],
                                       size_t nvr, const fmi2Integer /*order*/[],
                                       const fmi2Real /*value*/[]) {
    return openExport(ExportId::SetRealInputDerivatives, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        callLog(instance, "fmi2SetRealInputDerivatives: nvr= %d", static_cast<int>(nvr));
        errorMessage(instance,
                     "fmi2SetRealInputDerivatives: ignoring function call. This model cannot "
                     "interpolate inputs: canInterpolateInputs=\"fmi2False\"");
        return fmi2Error;
    });
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference /*vr*/[],
                                        size_t nvr, const fmi2Integer /*order*/[],
                                        fmi2Real value[]) {
    return openExport(ExportId::GetRealOutputDerivatives, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        callLog(instance, "fmi2GetRealOutputDerivatives: nvr= %d", static_cast<int>(nvr));
        if (nvr > 0 && nullPointer(instance, "fmi2GetRealOutputDerivatives", "value[]", value)) {
            return fmi2Error;
        }
        errorMessage(instance,
                     "fmi2GetRealOutputDerivatives: ignoring function call. This model cannot "
                     "compute derivatives of outputs: MaxOutputDerivativeOrder=\"0\"");
        for (std::size_t i = 0; i < nvr; ++i) value[i] = 0.0;
        return fmi2Error;
    });
}

}  // extern "C"
