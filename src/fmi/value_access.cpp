// Variable access: the four getters and the four setters. All model variables
// are reals; the integer, boolean and string arrays have no entries, so their
// exports check everything and accept no value reference.
#include <algorithm>
#include <cstring>
#include <optional>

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
using diag::traceWide;

namespace {

// The non-real arrays are allocated with zero entries.
constexpr std::int32_t kNoEntries = 0;

// The null tests of the array arguments; neither is looked at when nvr is 0.
bool nullArrays(FmuInstance* instance, const char* name, std::size_t nvr, const void* vr,
                const void* value, bool traceWhich = false) {
    if (nvr == 0) return false;
    if (nullPointer(instance, name, "vr[]", vr)) {
        if (traceWhich) traceWide(u"nullpointer vr error");
        return true;
    }
    if (nullPointer(instance, name, "value[]", value)) {
        if (traceWhich) traceWide(u"nullpointer value error");
        return true;
    }
    return false;
}

void refreshIfDirty(FmuInstance* instance, const char* name) {
    if (!instance->valuesDirty) return;
    warnOutputsMissing(instance, name,
                       bridge::calculateValues(instance->reals(),
                                               instance->state == modelInitializationMode));
    instance->valuesDirty = fmi2False;
}

// The bound for real value references: what the Java side answers now, but
// never more than the array obtained at instantiation.
std::int32_t realBound(FmuInstance* instance) {
    const std::int32_t n = bridge::getNumberOfReals(instance->name());
    if (n > instance->realCount) {
        traceLine("number_of_reals ", n, " above the array's ", instance->realCount);
        return instance->realCount;
    }
    return n;
}

// The opening every getter and setter shares: the export's own opening, then
// the array tests. The body gets the admitted instance and the export's name.
template <Bridge kBridge = Bridge::none, typename T, typename Body>
fmi2Status openAccess(ExportId id, fmi2Component c, const fmi2ValueReference vr[], std::size_t nvr,
                      T value[], Body&& body) {
    return openExport<kBridge>(id, c, CallLog::byBody, [&](FmuInstance* instance) {
        const char* name = exportInfo(id).name;
        if (nullArrays(instance, name, nvr, vr, value)) return fmi2Error;
        return body(instance, name);
    });
}

// The loop every getter and setter shares: each reference is tested against
// the bound, then `each(i, vr[i])` does the value's own work. Inline, so the
// per-value path of the real getter and setter is the plain loop it was.
template <typename Each>
inline fmi2Status eachReference(FmuInstance* instance, const char* name,
                                const fmi2ValueReference vr[], std::size_t nvr,
                                std::int32_t bound, Each&& each) {
    for (std::size_t i = 0; i < nvr; ++i) {
        if (vrOutOfRange(instance, name, vr[i], bound)) return fmi2Error;
        if (each(i, vr[i]) != fmi2OK) return fmi2Error;
    }
    return fmi2OK;
}

// The three non-real getters: every reference is tested against the empty
// array; the read and the element log are there for a model that has some.
template <typename T, typename Array, typename Log>
fmi2Status getEmpty(fmi2Component c, ExportId id, const fmi2ValueReference vr[], std::size_t nvr,
                    T value[], Array array, Log logElement) {
    return openAccess(id, c, vr, nvr, value, [&](FmuInstance* instance, const char* name) {
        if (nvr > 0) refreshIfDirty(instance, name);
        const T* values = array(instance);
        return eachReference(instance, name, vr, nvr, kNoEntries,
                             [&](std::size_t i, fmi2ValueReference ref) {
                                 value[i] = values[ref];
                                 logElement(instance, ref, value[i]);
                                 return fmi2OK;
                             });
    });
}

const char* boolText(fmi2Boolean value) { return value ? "true" : "false"; }

}  // namespace

extern "C" {

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
    // One attachment and one hold of the lock for the refresh and the bound.
    return openAccess<Bridge::locked>(ExportId::GetReal, c, vr, nvr, value,
                                      [&](FmuInstance* instance, const char* name) {
        if (nvr > 0) {
            if (sessionMissing(instance, name)) return fmi2Error;
            refreshIfDirty(instance, name);
        }
        // With no real variables the first reference is refused like any
        // other out-of-range one, rather than leaving value[] unwritten
        // behind an fmi2OK.
        const std::int32_t bound = realBound(instance);
        // Asked once: a host may read hundreds of values a step.
        const bool traced = diag::linesWanted();
        const bool logged = callLogged(instance);
        const bridge::RealValues reals = instance->reals();
        const fmi2Status status =
            eachReference(instance, name, vr, nvr, bound, [&](std::size_t i, fmi2ValueReference ref) {
                value[i] = bridge::getReal(reals, instance->time, ref, traced);
                if (logged) callLog(instance, "fmi2GetReal: #r%u# = %.16g", ref, value[i]);
                return fmi2OK;
            });
        if (status != fmi2OK) return status;
        traceWide(u"return fmi2OK");
        return fmi2OK;
    });
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) {
    return getEmpty(c, ExportId::GetInteger, vr, nvr, value,
                    [](FmuInstance* in) -> const fmi2Integer* { return in->integerValues; },
                    [](FmuInstance* in, fmi2ValueReference ref, fmi2Integer v) {
                        callLog(in, "fmi2GetInteger: #i%u# = %d", ref, v);
                    });
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Boolean value[]) {
    return getEmpty(c, ExportId::GetBoolean, vr, nvr, value,
                    [](FmuInstance* in) -> const fmi2Boolean* { return in->booleanValues; },
                    [](FmuInstance* in, fmi2ValueReference ref, fmi2Boolean v) {
                        callLog(in, "fmi2GetBoolean: #b%u# = %s", ref, boolText(v));
                    });
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) {
    return getEmpty(c, ExportId::GetString, vr, nvr, value,
                    [](FmuInstance* in) -> const fmi2String* {
                        return static_cast<const fmi2String*>(in->stringValues);
                    },
                    [](FmuInstance* in, fmi2ValueReference ref, fmi2String v) {
                        callLog(in, "fmi2GetString: #s%u# = '%s'", ref, v ? v : "");
                    });
}

// Its opening is its own: the attachment comes first and serves every setReal
// call of the loop, and a refused call and the null arrays are traced by name.
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
    const ExportInfo& info = exportInfo(ExportId::SetReal);
    const char* name = info.name;
    return guarded(name, c, fmi2Error, [&] {
        traceWide(info.traceName);
        // One attachment for all the setReal calls below; released on every
        // return, refused calls included. A batched model's values wait for
        // its next Java call, so its fmi2SetReal needs the lock but no Java.
        const auto* record = static_cast<const FmuInstance*>(c);
        const bool batched = record != nullptr && record->name().batched();
        bridge::BridgeLock lock;
        std::optional<bridge::AttachScope> scope;
        if (!batched) scope.emplace();
        FmuInstance* instance = admit(c, ExportId::SetReal);
        if (instance == nullptr) {
            traceWide(u"invalidState error");
            return fmi2Error;
        }
        if (nullArrays(instance, name, nvr, vr, value, true)) return fmi2Error;
        callLog(instance, "fmi2SetReal: nvr = %d", static_cast<int>(nvr));
        if (nvr > 0 && sessionMissing(instance, name)) return fmi2Error;
        const std::int32_t bound = realBound(instance);
        // On the batched path the values are held for the instance's next
        // Java call, refused reference or not: the Java side then sees what it
        // would have seen one value at a time.
        std::size_t accepted = 0;
        // Asked once: a host may set hundreds of values a step.
        const bool traced = diag::linesWanted();
        const bool logged = callLogged(instance);
        const fmi2Status status =
            eachReference(instance, name, vr, nvr, bound, [&](std::size_t i, fmi2ValueReference ref) {
                if (logged) callLog(instance, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(ref), value[i]);
                if (traced) {
                    traceLine("i: ", static_cast<std::int64_t>(i), ". vr[i]: ", ref, ". value[i]:", value[i]);
                }
                instance->realValues[ref] = value[i];
                if (batched) {
                    ++accepted;
                } else {
                    bridge::callSetReal(*scope, instance->name(), ref, value[i]);
                }
                return fmi2OK;
            });
        if (batched) bridge::holdValues(instance->name(), vr, value, accepted);
        if (status != fmi2OK) return status;
        if (nvr > 0) instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
    return openAccess(ExportId::SetInteger, c, vr, nvr, value,
                      [&](FmuInstance* instance, const char* name) {
        callLog(instance, "fmi2SetInteger: nvr = %d", static_cast<int>(nvr));
        if (nvr == 0) return fmi2OK;
        const fmi2Status status =
            eachReference(instance, name, vr, nvr, kNoEntries, [&](std::size_t i, fmi2ValueReference ref) {
                callLog(instance, "fmi2SetInteger: #i%d# = %d", static_cast<int>(ref), value[i]);
                instance->integerValues[ref] = value[i];
                return fmi2OK;
            });
        if (status != fmi2OK) return status;
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) {
    return openAccess(ExportId::SetBoolean, c, vr, nvr, value,
                      [&](FmuInstance* instance, const char* name) {
        callLog(instance, "fmi2SetBoolean: nvr = %d", static_cast<int>(nvr));
        traceWide(u"for loop...");
        if (nvr == 0) {
            traceWide(u"for loop DONE");
            return fmi2OK;
        }
        const fmi2Status status =
            eachReference(instance, name, vr, nvr, kNoEntries, [&](std::size_t i, fmi2ValueReference ref) {
                callLog(instance, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(ref),
                        boolText(value[i]));
                instance->booleanValues[ref] = value[i];
                return fmi2OK;
            });
        if (status != fmi2OK) return status;
        traceWide(u"for loop DONE");
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
    return openAccess(ExportId::SetString, c, vr, nvr, value,
                      [&](FmuInstance* instance, const char* name) {
        callLog(instance, "fmi2SetString: nvr = %d", static_cast<int>(nvr));
        if (nvr == 0) return fmi2OK;
        const fmi2CallbackFunctions& callbacks = *instance->callbacks;
        const fmi2Status status =
            eachReference(instance, name, vr, nvr, kNoEntries, [&](std::size_t i, fmi2ValueReference ref) {
                // Slots hold buffers of ours; the const view is what hosts read.
                auto& slot = instance->stringValues[ref];
                char* old = const_cast<char*>(slot);
                callLog(instance, "fmi2SetString: #s%d# = '%s'", static_cast<int>(ref),
                        value[i] ? value[i] : "");
                if (value[i] == nullptr) {
                    if (old != nullptr) callbacks.freeMemory(old);
                    slot = nullptr;
                    diag::logIfEnabled(instance->logTarget(), fmi2Warning, diag::logError,
                                       "fmi2SetString: string argument value[%d] = NULL.",
                                       static_cast<int>(i));
                    return fmi2OK;
                }
                const std::size_t length = std::strlen(value[i]);
                if (old != nullptr && std::strlen(old) >= length) {
                    std::memcpy(old, value[i], length + 1);  // reused, never shrunk
                    return fmi2OK;
                }
                if (old != nullptr) callbacks.freeMemory(old);
                slot = nullptr;
                auto* buffer = static_cast<char*>(callbacks.allocateMemory(length + 1, 1));
                if (buffer == nullptr) {
                    instance->state = modelError;
                    errorMessage(instance, "fmi2SetString: Out of memory.");
                    return fmi2Error;
                }
                std::memcpy(buffer, value[i], length + 1);
                slot = buffer;
                return fmi2OK;
            });
        if (status != fmi2OK) return status;
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

}  // extern "C"
