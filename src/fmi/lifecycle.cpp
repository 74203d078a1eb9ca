// Instantiation and lifecycle: fmi2Instantiate, fmi2SetupExperiment,
// fmi2EnterInitializationMode, fmi2ExitInitializationMode, fmi2Terminate,
// fmi2Reset and fmi2FreeInstance.
#include "fmi/lifecycle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "diag/trace.h"
#include "fmi/boundary.h"
#include "fmi/export_opening.h"
#include "javabridge/calls.h"
#include "javabridge/models.h"
#include "javabridge/bridge.h"
#include "javabridge/values.h"
#include "vtfmu/facts.h"

using namespace vt;
using namespace vt::fmi;
using diag::traceLine;
using diag::traceNarrow;
using diag::traceWide;

namespace {

// number_of_reals as instantiation reads it: a negative answer means none.
std::int32_t realsOf(const bridge::InstanceName& name) {
    std::int32_t realCount = bridge::getNumberOfReals(name);
    if (realCount < 0) {
        traceLine("number_of_reals below zero taken as 0: ", realCount);
        realCount = 0;
    }
    return realCount;
}

// fmuType is the int the host passed (see cEnumValue).
fmi2Component instantiate(fmi2String instanceName, int fmuType, fmi2String fmuGUID,
                          fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                          fmi2Boolean loggingOn) {
    traceWide(u"fmi2Instantiate");
    traceNarrow(instanceName);
    traceNarrow(fmuGUID);
    traceNarrow(fmuResourceLocation);

    if (functions == nullptr || functions->logger == nullptr) return nullptr;
    // The host's record is ours to read during this call only.
    const fmi2CallbackFunctions callbacks = *functions;
    const char* callerName = instanceName != nullptr ? instanceName : "?";
    const auto fail = [&](const char* name, const char* format, auto... args) {
        callbacks.logger(callbacks.componentEnvironment, name, fmi2Error, "error", format, args...);
        return nullptr;
    };

    if (callbacks.allocateMemory == nullptr || callbacks.freeMemory == nullptr) {
        return fail(callerName, "fmi2Instantiate: Missing callback function.");
    }
    if (instanceName == nullptr || instanceName[0] == '\0') {
        return fail("?", "fmi2Instantiate: Missing instance name.");
    }
    if (fmuGUID == nullptr || fmuGUID[0] == '\0') {
        return fail(instanceName, "fmi2Instantiate: Missing GUID.");
    }
    if (std::strcmp(fmuGUID, vtfmu::kGuid) != 0) {
        return fail(instanceName, "fmi2Instantiate: Wrong GUID %s. Expected %s.", fmuGUID,
                    vtfmu::kGuid);
    }
    // From here on the Java side and the process-wide bridge state are involved.
    bridge::BridgeLock lock;
    const bridge::OpenedModel opened = bridge::openModel(instanceName, fmuResourceLocation);
    if (!opened.ok) {
        fail(instanceName, "fmi2Instantiate: Process error");
        // The Java side's text is an argument: a '%' in it is printed, not read.
        return fail(instanceName, "%s", opened.reason.c_str());
    }
    bridge::JavaInstance* const javaInstance = opened.javaInstance;

    FmuInstance* instance = FmuInstance::allocate(callbacks);
    bool complete = instance != nullptr;
    if (instance != nullptr) {
        traceWide(u"Allocating memory");
        complete = instance->allocateBlocks(
            realsOf({instanceName, javaInstance, &opened.layout}), instanceName, fmuGUID,
            fmuResourceLocation != nullptr ? fmuResourceLocation : "");
        for (fmi2Boolean& flag : instance->logCategories) flag = loggingOn;
    }
    if (!complete) {
        // Nothing obtained is kept, and the Java side drops the model it made.
        if (instance != nullptr) instance->release();
        bridge::closeModel({instanceName, javaInstance}, javaInstance);
        return fail(instanceName, "fmi2Instantiate: Out of memory.");
    }

    instance->time = 0.0;
    instance->javaInstance = javaInstance;
    instance->layout = opened.layout;
    instance->outputsWarned = fmi2False;
    // Any value but model exchange means co-simulation.
    instance->fmuType = fmuType == fmi2ModelExchange ? fmi2ModelExchange : fmi2CoSimulation;
    instance->componentEnvironment = callbacks.componentEnvironment;
    instance->loggingOn = loggingOn;
    instance->state = modelInstantiated;
    instance->valuesDirty = fmi2True;
    instance->newEventIteration = fmi2False;
    instance->eventInfo = fmi2EventInfo{fmi2False, fmi2False, fmi2False, fmi2False, fmi2False, 0.0};

    callLog(instance, "fmi2Instantiate: GUID=%s", fmuGUID);
    traceWide(u"fmi2Instantiate DONE");
    return instance;
}

// A failed set-up's message: fmi2Error with "logFmiCall", always sent.
template <typename... Args>
void setupFailure(const FmuInstance* instance, const char* format, Args... args) {
    diag::logAlways(instance->logTarget(), fmi2Error, diag::categoryNames[diag::logFmiCall], format,
                    args...);
}

bool refusedExperimentTimes(const FmuInstance* instance, double startTime, bool stopTimeDefined,
                            double stopTime) {
    if (!std::isfinite(startTime)) {
        setupFailure(instance, "fmi2SetupExperiment: start time %g is not a finite number.",
                     startTime);
        return true;
    }
    if (!stopTimeDefined) return false;
    if (!std::isfinite(stopTime)) {
        setupFailure(instance, "fmi2SetupExperiment: stop time %g is not a finite number.",
                     stopTime);
        return true;
    }
    if (stopTime < startTime) {
        setupFailure(instance, "fmi2SetupExperiment: stop time %g is before start time %g.",
                     stopTime, startTime);
        return true;
    }
    return false;
}

}  // namespace

bool vt::fmi::reportSessionMissing(FmuInstance* instance, const char* name) {
    errorMessage(instance, "%s: No Java session object is available.", name);
    return true;
}

void vt::fmi::warnOutputsMissing(FmuInstance* instance, const char* name,
                                 const std::string& shortfall) {
    if (shortfall.empty()) return;
    traceLine("outputs missing: ", shortfall);
    if (instance->outputsWarned) return;
    instance->outputsWarned = fmi2True;
    // Sent whatever the categories: a run whose outputs never change is as
    // much the host's business as an error is.
    diag::logAlways(instance->logTarget(), fmi2Warning, diag::categoryNames[diag::logError],
                    "%s: %s; outputs that did not arrive keep their last values.", name,
                    shortfall.c_str());
}

extern "C" {

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation,
                              const fmi2CallbackFunctions* functions, fmi2Boolean /*visible*/,
                              fmi2Boolean loggingOn) {
    return guarded<fmi2Component>("fmi2Instantiate", nullptr, nullptr, [&] {
        // Read as the int the C host passed: any copy of the enum itself is
        // undefined for a value outside its enumerators.
        return instantiate(instanceName, cEnumValue(fmuType), fmuGUID, fmuResourceLocation,
                           functions, loggingOn);
    });
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined,
                               fmi2Real stopTime) {
    // Its own opening: the arguments reach the trace before the state test.
    const ExportInfo& info = exportInfo(ExportId::SetupExperiment);
    return guarded(info.name, c, fmi2Error, [&] {
        bridge::BridgeLock lock;
        traceWide(info.traceName);
        traceLine("tolerance:", tolerance, ". starttime: ", startTime, ". stoptimedefined: ",
                  stopTimeDefined, ". stoptime: ", stopTime);
        FmuInstance* instance = admit(c, ExportId::SetupExperiment);
        if (instance == nullptr) return fmi2Error;
        callLog(instance, "fmi2SetupExperiment: toleranceDefined=%d tolerance=%g", toleranceDefined,
                tolerance);
        // Times that are no numbers would become the instance's time and the
        // model's; refused like a set-up the model refuses, before Java.
        if (refusedExperimentTimes(instance, startTime, stopTimeDefined != 0, stopTime)) {
            return fmi2Error;
        }
        instance->time = startTime;
        if (sessionMissing(instance, info.name)) return fmi2Error;
        if (!bridge::callDoSetupExperiment(instance->name(), startTime, stopTimeDefined != 0,
                                         stopTime)) {
            setupFailure(instance, "%s", bridge::lastError().c_str());
            return fmi2Error;
        }
        return fmi2OK;
    });
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    return openExport(ExportId::EnterInitializationMode, c, CallLog::name,
                      [&](FmuInstance* instance) {
        instance->state = modelInitializationMode;
        return fmi2OK;
    });
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    return openExport<Bridge::locked>(ExportId::ExitInitializationMode, c, CallLog::name,
                      [&](FmuInstance* instance) {
        if (sessionMissing(instance, "fmi2ExitInitializationMode")) return fmi2Error;
        traceWide(u"Calling doInitializeModel");
        if (!bridge::callDoInitializeModel(instance->name())) {
            // A model that failed to initialise is not reported as ready. The
            // instance stays in initialisation mode, where the host may set
            // other inputs and try again, reset or free it.
            errorMessage(instance, "%s", bridge::lastError().c_str());
            return fmi2Error;
        }
        traceWide(u"doInitializeModel returned true");
        if (instance->valuesDirty) {
            // Still in initialisation mode: the outputs are fetched from Java.
            warnOutputsMissing(instance, "fmi2ExitInitializationMode",
                               bridge::calculateValues(instance->reals(),
                                                       instance->state == modelInitializationMode));
            instance->valuesDirty = fmi2False;
        }
        if (instance->fmuType == fmi2ModelExchange) {
            instance->newEventIteration = fmi2True;
            instance->state = modelEventMode;
        } else {
            instance->state = modelStepComplete;
        }
        return fmi2OK;
    });
}

fmi2Status fmi2Terminate(fmi2Component c) {
    return openExport(ExportId::Terminate, c, CallLog::name,
                      [&](FmuInstance* instance) {
        instance->state = modelTerminated;
        bridge::callDoTerminate(instance->name());
        return fmi2OK;
    });
}

fmi2Status fmi2Reset(fmi2Component c) {
    return openExport<Bridge::locked>(ExportId::Reset, c, CallLog::name,
                      [&](FmuInstance* instance) {
        // A model that is not made again must not look reset: the instance
        // then waits in modelError for another reset or its release.
        if (sessionMissing(instance, "fmi2Reset")) {
            instance->state = modelError;
            return fmi2Error;
        }
        std::string reason;
        if (!bridge::reopenModel(instance->name(), instance->resourceLocation, instance->layout,
                                 reason)) {
            instance->state = modelError;
            errorMessage(instance, "fmi2Reset: Process error");
            errorMessage(instance, "%s", reason.c_str());
            return fmi2Error;
        }
        // The values start over as in a new instance: zeros, in an array of
        // the length the Java side reports now.
        if (!instance->resetReals(realsOf(instance->name()))) {
            instance->state = modelError;
            errorMessage(instance, "fmi2Reset: Out of memory.");
            return fmi2Error;
        }
        instance->time = 0.0;
        instance->eventInfo = fmi2EventInfo{fmi2False, fmi2False, fmi2False, fmi2False, fmi2False, 0.0};
        instance->newEventIteration = fmi2False;
        instance->state = modelInstantiated;
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

void fmi2FreeInstance(fmi2Component c) {
    // No instance is reported to after a failure here: it may be half freed.
    guarded<int>("fmi2FreeInstance", nullptr, 0, [&] {
        bridge::BridgeLock lock;
        traceWide(u"fmi2FreeInstance");
        if (c == nullptr) return 0;
        auto* instance = static_cast<FmuInstance*>(c);
        const ExportInfo& info = exportInfo(ExportId::FreeInstance);
        if (invalidState(instance, info.name, info.mask)) return 0;
        callLog(instance, info.name);
        bridge::closeModel(instance->name(), instance->javaInstance);
        instance->release();
        traceWide(u"Done");
        return 0;
    });
}

}  // extern "C"
