// Model exchange: a model with no continuous states and one event indicator
// that is always 0.0. These exports never call Java. Also the FMU-state and
// directional-derivative exports, which this model does not support.
#include "diag/trace.h"
#include "fmi/boundary.h"
#include "fmi/export_opening.h"
#include "fmi/instance.h"

using namespace vt;
using namespace vt::fmi;
using diag::traceWide;

namespace {

// Every state vector here must have exactly this length: with 0, any non-zero nx is refused, and
// an accepted call has nothing to read or write.
constexpr std::int32_t kContinuousStates = 0;
// With one indicator, ni must be 1, so an accepted fmi2GetEventIndicators writes
// eventIndicators[0] = 0.0 and logs "z0 = 0".
constexpr std::int32_t kEventIndicators = 1;

// Clears only these three flags; newDiscreteStatesNeeded, valuesOfContinuousStatesChanged,
// nextEventTimeDefined's time value and the rest are left as the caller set them.
void eventUpdate(fmi2EventInfo& eventInfo) {
    traceWide(u"eventUpdate");
    eventInfo.terminateSimulation = fmi2False;
    eventInfo.nominalsOfContinuousStatesChanged = fmi2False;
    eventInfo.nextEventTimeDefined = fmi2False;
}

// fmi2SetContinuousStates, fmi2GetDerivatives, fmi2GetContinuousStates: the
// count must be 0 and the array present; nothing is read or written.
fmi2Status checkEmptyStateVector(fmi2Component c, ExportId id, const char* arrayName,
                                 const void* array, std::size_t nx) {
    // The count is tested before the pointer, and the first failure returns, so nx = 2 with a null
    // array gives only the count message.
    return openExport(id, c, CallLog::byBody, [&](FmuInstance* instance) {
        const char* name = exportInfo(id).name;
        if (invalidNumber(instance, name, "nx", nx, kContinuousStates)) return fmi2Error;
        if (nullPointer(instance, name, arrayName, array)) return fmi2Error;
        return fmi2OK;
    });
}

// No admit step here: the component, which may be null, goes straight to unsupportedFunction
// together with the export's mask, after the name is traced.
fmi2Status unsupported(fmi2Component c, ExportId id) {
    const ExportInfo& info = exportInfo(id);
    return guarded(info.name, c, fmi2Error, [&] {
        traceWide(info.traceName);
        return unsupportedFunction(static_cast<FmuInstance*>(c), info.name, info.mask);
    });
}

}  // namespace

extern "C" {

// newEventIteration set here stays true until fmi2NewDiscreteStates clears it.
fmi2Status fmi2EnterEventMode(fmi2Component c) {
    return openExport(ExportId::EnterEventMode, c, CallLog::name,
                      [&](FmuInstance* instance) {
        instance->state = modelEventMode;
        instance->newEventIteration = fmi2True;
        return fmi2OK;
    });
}

// No Java call and no value change: only the state moves on.
fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    return openExport(ExportId::EnterContinuousTimeMode, c, CallLog::name,
                      [&](FmuInstance* instance) {
        instance->state = modelContinuousTimeMode;
        return fmi2OK;
    });
}

// The null test comes before any change, so a refused call leaves the stored event info and
// newEventIteration as they were.
fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* eventInfo) {
    return openExport(ExportId::NewDiscreteStates, c, CallLog::name,
                      [&](FmuInstance* instance) {
        if (nullPointer(instance, "fmi2NewDiscreteStates", "eventInfo", eventInfo)) {
            return fmi2Error;
        }
        // The stored record is updated first and then copied out, so the instance and the host end
        // with the same flags. After instantiation or reset, the host receives every flag false
        // and nextEventTime 0.0.
        fmi2EventInfo& own = instance->eventInfo;
        own.newDiscreteStatesNeeded = fmi2False;
        own.terminateSimulation = fmi2False;
        own.nominalsOfContinuousStatesChanged = fmi2False;
        own.valuesOfContinuousStatesChanged = fmi2False;
        eventUpdate(own);
        instance->newEventIteration = fmi2False;
        *eventInfo = own;
        return fmi2OK;
    });
}

// The flag argument is ignored, since no FMU state can be set on this model.
fmi2Status fmi2CompletedIntegratorStep(fmi2Component c,
                                       fmi2Boolean /*noSetFMUStatePriorToCurrentPoint*/,
                                       fmi2Boolean* enterEventMode,
                                       fmi2Boolean* terminateSimulation) {
    return openExport(ExportId::CompletedIntegratorStep, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        const char* name = "fmi2CompletedIntegratorStep";
        // Both out-pointers are checked before either is written, so a refusal writes neither; the
        // call log comes only after both passed.
        if (nullPointer(instance, name, "enterEventMode", enterEventMode)) return fmi2Error;
        if (nullPointer(instance, name, "terminateSimulation", terminateSimulation)) {
            return fmi2Error;
        }
        callLog(instance, name);
        *enterEventMode = fmi2False;
        *terminateSimulation = fmi2False;
        return fmi2OK;
    });
}

// The stored time is the only effect; no Java call is made.
fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    return openExport(ExportId::SetTime, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        callLog(instance, "fmi2SetTime: time=%.16g", time);
        instance->time = time;
        return fmi2OK;
    });
}

// The three state-vector exports differ only in the export id and the array name used in messages.
fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    return checkEmptyStateVector(c, ExportId::SetContinuousStates, "x[]", x, nx);
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    return checkEmptyStateVector(c, ExportId::GetDerivatives, "derivatives[]", derivatives, nx);
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    return checkEmptyStateVector(c, ExportId::GetContinuousStates, "states[]", x, nx);
}

// Hosts match the name without "Of" in their logs, so the messages use it.
fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    return openExport(ExportId::GetNominalsOfContinuousStates, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        // The count and null messages keep the name without "Of" that hosts
        // match in their logs; the trace uses the export's own name.
        const char* name = "fmi2GetNominalContinuousStates";
        if (invalidNumber(instance, name, "nx", nx, kContinuousStates)) return fmi2Error;
        if (nullPointer(instance, name, "x_nominal[]", x_nominal)) return fmi2Error;
        // With nx held to 0, nothing is written, and the log reads "x_nominal[0..-1]" because nx -
        // 1 is -1.
        callLog(instance, "fmi2GetNominalContinuousStates: x_nominal[0..%d] = 1.0",
                static_cast<int>(nx) - 1);
        return fmi2OK;
    });
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    return openExport(ExportId::GetEventIndicators, c, CallLog::byBody,
                      [&](FmuInstance* instance) {
        const char* name = "fmi2GetEventIndicators";
        if (invalidNumber(instance, name, "ni", ni, kEventIndicators)) return fmi2Error;
        if (nullPointer(instance, name, "eventIndicators[]", eventIndicators)) return fmi2Error;
        // ni has already been held to 1, so the loop writes and logs exactly one entry.
        for (std::size_t i = 0; i < ni; ++i) {
            eventIndicators[i] = 0.0;
            callLog(instance, "fmi2GetEventIndicators: z%d = %.16g", static_cast<int>(i), 0.0);
        }
        return fmi2OK;
    });
}

// Each FMU-state export ignores its arguments and answers through unsupported, whatever state the
// instance is in.
fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* /*FMUstate*/) {
    return unsupported(c, ExportId::GetFMUstate);
}

fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate /*FMUstate*/) {
    return unsupported(c, ExportId::SetFMUstate);
}

fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* /*FMUstate*/) {
    return unsupported(c, ExportId::FreeFMUstate);
}

fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate /*FMUstate*/,
                                      size_t* /*size*/) {
    return unsupported(c, ExportId::SerializedFMUstateSize);
}

fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate /*FMUstate*/,
                                 fmi2Byte /*serializedState*/[], size_t /*size*/) {
    return unsupported(c, ExportId::SerializeFMUstate);
}

fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte /*serializedState*/[],
                                   size_t /*size*/, fmi2FMUstate* /*FMUstate*/) {
    return unsupported(c, ExportId::DeSerializeFMUstate);
}

// Directional derivatives are refused like the FMU-state exports, and no output array is touched.
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference /*vUnknown*/[],
                                        size_t /*nUnknown*/,
                                        const fmi2ValueReference /*vKnown*/[],
                                        size_t /*nKnown*/, const fmi2Real /*dvKnown*/[],
                                        fmi2Real /*dvUnknown*/[]) {
    return unsupported(c, ExportId::GetDirectionalDerivative);
}

}  // extern "C"
