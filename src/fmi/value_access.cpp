// Variable access: the four getters and the four setters. All model variables
// are reals; the integer, boolean and string arrays have no entries, so their
// exports check everything and accept no value reference.
#include <algorithm>
#include <cstring>

#include "diag/trace.h"
#include "fmi/boundary.h"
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

// The common entry of a getter or setter: name trace, null and state tests,
// array tests. Null when the call was refused.
FmuInstance* enterAccess(fmi2Component c, ExportId id, std::size_t nvr, const void* vr,
                         const void* value) {
    traceWide(exportInfo(id).traceName);
    FmuInstance* instance = admit(c, id);
    if (instance == nullptr) return nullptr;
    if (nullArrays(instance, exportInfo(id).name, nvr, vr, value)) return nullptr;
    return instance;
}

// The three non-real getters: every reference is tested against the empty
// array; the read and the element log are there for a model that has some.
template <typename T, typename Log>
fmi2Status getEmpty(fmi2Component c, ExportId id, const fmi2ValueReference vr[], std::size_t nvr,
                    T value[], const T* array, Log logElement) {
    FmuInstance* instance = enterAccess(c, id, nvr, vr, value);
    if (instance == nullptr) return fmi2Error;
    if (nvr > 0) refreshIfDirty(instance, exportInfo(id).name);
    for (std::size_t i = 0; i < nvr; ++i) {
        if (vrOutOfRange(instance, exportInfo(id).name, vr[i], kNoEntries)) return fmi2Error;
        value[i] = array[vr[i]];
        logElement(instance, vr[i], value[i]);
    }
    return fmi2OK;
}

const char* boolText(fmi2Boolean value) { return value ? "true" : "false"; }

}  // namespace

extern "C" {

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       fmi2Real value[]) {
    return guarded("fmi2GetReal", c, fmi2Error, [&] {
        // One attachment and one hold of the lock for the refresh and the bound.
        bridge::BridgeLock lock;
        FmuInstance* instance = enterAccess(c, ExportId::GetReal, nvr, vr, value);
        if (instance == nullptr) return fmi2Error;
        if (nvr > 0) {
            if (sessionMissing(instance, "fmi2GetReal")) return fmi2Error;
            refreshIfDirty(instance, "fmi2GetReal");
        }
        // With no real variables the first reference is refused like any
        // other out-of-range one, rather than leaving value[] unwritten
        // behind an fmi2OK.
        const std::int32_t bound = realBound(instance);
        for (std::size_t i = 0; i < nvr; ++i) {
            if (vrOutOfRange(instance, "fmi2GetReal", vr[i], bound)) return fmi2Error;
            value[i] = bridge::getReal(instance->reals(), instance->time, vr[i]);
            callLog(instance, "fmi2GetReal: #r%u# = %.16g", vr[i], value[i]);
        }
        traceWide(u"return fmi2OK");
        return fmi2OK;
    });
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Integer value[]) {
    return guarded("fmi2GetInteger", c, fmi2Error, [&] {
        auto* instance = static_cast<FmuInstance*>(c);
        return getEmpty(c, ExportId::GetInteger, vr, nvr, value,
                        instance ? instance->integerValues : nullptr,
                        [](FmuInstance* in, fmi2ValueReference ref, fmi2Integer v) {
                            callLog(in, "fmi2GetInteger: #i%u# = %d", ref, v);
                        });
    });
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          fmi2Boolean value[]) {
    return guarded("fmi2GetBoolean", c, fmi2Error, [&] {
        auto* instance = static_cast<FmuInstance*>(c);
        return getEmpty(c, ExportId::GetBoolean, vr, nvr, value,
                        instance ? instance->booleanValues : nullptr,
                        [](FmuInstance* in, fmi2ValueReference ref, fmi2Boolean v) {
                            callLog(in, "fmi2GetBoolean: #b%u# = %s", ref, boolText(v));
                        });
    });
}

fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         fmi2String value[]) {
    return guarded("fmi2GetString", c, fmi2Error, [&] {
        auto* instance = static_cast<FmuInstance*>(c);
        return getEmpty(c, ExportId::GetString, vr, nvr, value,
                        instance ? static_cast<const fmi2String*>(instance->stringValues) : nullptr,
                        [](FmuInstance* in, fmi2ValueReference ref, fmi2String v) {
                            callLog(in, "fmi2GetString: #s%u# = '%s'", ref, v ? v : "");
                        });
    });
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                       const fmi2Real value[]) {
    return guarded("fmi2SetReal", c, fmi2Error, [&] {
        traceWide(u"fmi2SetReal");
        // One attachment for all the setReal calls below; released on every
        // return, refused calls included.
        bridge::AttachScope scope;
        FmuInstance* instance = admit(c, ExportId::SetReal);
        if (instance == nullptr) {
            traceWide(u"invalidState error");
            return fmi2Error;
        }
        if (nullArrays(instance, "fmi2SetReal", nvr, vr, value, true)) return fmi2Error;
        callLog(instance, "fmi2SetReal: nvr = %d", static_cast<int>(nvr));
        if (nvr > 0 && sessionMissing(instance, "fmi2SetReal")) return fmi2Error;
        const std::int32_t bound = realBound(instance);
        for (std::size_t i = 0; i < nvr; ++i) {
            if (vrOutOfRange(instance, "fmi2SetReal", vr[i], bound)) return fmi2Error;
            callLog(instance, "fmi2SetReal: #r%d# = %.16g", static_cast<int>(vr[i]), value[i]);
            traceLine("i: ", static_cast<std::int64_t>(i), ". vr[i]: ", vr[i],
                      ". value[i]:", value[i]);
            instance->realValues[vr[i]] = value[i];
            bridge::callSetReal(scope, instance->name(), vr[i], value[i]);
        }
        if (nvr > 0) instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Integer value[]) {
    return guarded("fmi2SetInteger", c, fmi2Error, [&] {
        FmuInstance* instance = enterAccess(c, ExportId::SetInteger, nvr, vr, value);
        if (instance == nullptr) return fmi2Error;
        callLog(instance, "fmi2SetInteger: nvr = %d", static_cast<int>(nvr));
        if (nvr == 0) return fmi2OK;
        for (std::size_t i = 0; i < nvr; ++i) {
            if (vrOutOfRange(instance, "fmi2SetInteger", vr[i], kNoEntries)) return fmi2Error;
            callLog(instance, "fmi2SetInteger: #i%d# = %d", static_cast<int>(vr[i]), value[i]);
            instance->integerValues[vr[i]] = value[i];
        }
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                          const fmi2Boolean value[]) {
    return guarded("fmi2SetBoolean", c, fmi2Error, [&] {
        FmuInstance* instance = enterAccess(c, ExportId::SetBoolean, nvr, vr, value);
        if (instance == nullptr) return fmi2Error;
        callLog(instance, "fmi2SetBoolean: nvr = %d", static_cast<int>(nvr));
        traceWide(u"for loop...");
        if (nvr == 0) {
            traceWide(u"for loop DONE");
            return fmi2OK;
        }
        for (std::size_t i = 0; i < nvr; ++i) {
            if (vrOutOfRange(instance, "fmi2SetBoolean", vr[i], kNoEntries)) return fmi2Error;
            callLog(instance, "fmi2SetBoolean: #b%d# = %s", static_cast<int>(vr[i]),
                    boolText(value[i]));
            instance->booleanValues[vr[i]] = value[i];
        }
        traceWide(u"for loop DONE");
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                         const fmi2String value[]) {
    return guarded("fmi2SetString", c, fmi2Error, [&] {
        FmuInstance* instance = enterAccess(c, ExportId::SetString, nvr, vr, value);
        if (instance == nullptr) return fmi2Error;
        callLog(instance, "fmi2SetString: nvr = %d", static_cast<int>(nvr));
        if (nvr == 0) return fmi2OK;
        const fmi2CallbackFunctions& callbacks = *instance->callbacks;
        for (std::size_t i = 0; i < nvr; ++i) {
            if (vrOutOfRange(instance, "fmi2SetString", vr[i], kNoEntries)) return fmi2Error;
            // Slots hold buffers of ours; the const view is what hosts read.
            auto& slot = instance->stringValues[vr[i]];
            char* old = const_cast<char*>(slot);
            callLog(instance, "fmi2SetString: #s%d# = '%s'", static_cast<int>(vr[i]),
                    value[i] ? value[i] : "");
            if (value[i] == nullptr) {
                if (old != nullptr) callbacks.freeMemory(old);
                slot = nullptr;
                diag::logIfEnabled(instance->logTarget(), fmi2Warning, diag::logError,
                                   "fmi2SetString: string argument value[%d] = NULL.",
                                   static_cast<int>(i));
                continue;
            }
            const std::size_t length = std::strlen(value[i]);
            if (old != nullptr && std::strlen(old) >= length) {
                std::memcpy(old, value[i], length + 1);  // reused, never shrunk
                continue;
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
        }
        instance->valuesDirty = fmi2True;
        return fmi2OK;
    });
}

}  // extern "C"
