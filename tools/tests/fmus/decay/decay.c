/* Decay: a plain C co-simulation FMU with no Java in it, for testing
 * vtfmu-run against an FMU that is not ours.
 *
 *   der(x) = -k * x + u
 *
 * with two derived locals: the level x relaxes to (u / k) and the time
 * constant (1 / k), the latter under a long name that plots must shorten.
 *
 * Each step is solved exactly (x relaxes towards u / k with rate k), so a
 * run can be checked against the closed form to rounding. Besides the Real
 * variables it counts its steps (Integer output) and says whether x is
 * positive (Boolean output), so that every value type takes part. */
#include <math.h>
#include <string.h>

#include "fmi2/fmi2Functions.h"

/* Compared byte for byte with the GUID the host passes to fmi2Instantiate, so any other string,
   even one differing only in case, is refused. */
#define DECAY_GUID "{6c1f3a52-0d7e-4a8b-9f16-2b5e7c9d4a30}"

/* Value references index real[] directly: x, its derivative, k, u, then the two derived locals.
   nReals sizes the array and bounds every Real lookup, so a new Real variable must be numbered
   below it. */
enum { vrX = 0, vrDerX = 1, vrK = 2, vrU = 3, vrRest = 4, vrTau = 5, nReals = 6 };
/* Each type numbers its own references, so Integer 0 (steps) and Boolean 0 (positive) do not clash
   with Real 0 (x). */
enum { vrSteps = 0, nIntegers = 1 };
enum { vrPositive = 0, nBooleans = 1 };

/* The state of one instance. callbacks is a copy of the host's table, kept for logging and for
   freeing the instance; name is an owned copy of the instance name. */
typedef struct {
    fmi2CallbackFunctions callbacks;
    char* name;
    double real[nReals];
    int steps;
    /* The end of the last step, or the start time before any step; fmi2GetRealStatus reports it. */
    double time;
    /* Turns on at fmi2ExitInitializationMode and off again in reset; it gates fmi2DoStep and
       decides which Reals may be set. */
    int initialized;
    int loggingOn;
} Decay;

/* Sends the message to the host's logger with the instance name and fmi2Error; format carries a %s
   for the function name and a %u for the value reference. Without a logger the message is dropped. */
static void logError(Decay* d, const char* format, const char* what, unsigned vr) {
    if (d->callbacks.logger != NULL)
        d->callbacks.logger(d->callbacks.componentEnvironment, d->name, fmi2Error, "logError", format, what, vr);
}

/* Recomputes the three derived Reals from x, k and u, so it must run after any of them changes.
   With k = 0 the rest level and time constant are set to 0 instead of dividing. Example: k = 2, u
   = 1, x = 1 gives derX = -1, rest = 0.5, tau = 0.5. */
static void derive(Decay* d) {
    const double k = d->real[vrK];
    d->real[vrDerX] = -k * d->real[vrX] + d->real[vrU];
    d->real[vrRest] = k != 0 ? d->real[vrU] / k : 0.0;
    d->real[vrTau] = k != 0 ? 1.0 / k : 0.0;
}

/* Start values x = 1, k = 1, u = 0 give derX = -1, rest = 0 and tau = 1. Clearing initialized
   makes x and k settable again; callbacks, name and loggingOn are kept. */
static void reset(Decay* d) {
    d->real[vrX] = 1.0;
    d->real[vrK] = 1.0;
    d->real[vrU] = 0.0;
    d->steps = 0;
    d->time = 0.0;
    d->initialized = 0;
    derive(d);
}

const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)fmuResourceLocation;
    (void)visible;
    /* Without both memory callbacks nothing can be allocated or freed, so the call fails silently;
       only past this point is the optional logger used to report the other checks. */
    if (functions == NULL || functions->allocateMemory == NULL || functions->freeMemory == NULL) return NULL;
    if (instanceName == NULL || fmuType != fmi2CoSimulation || fmuGUID == NULL || strcmp(fmuGUID, DECAY_GUID) != 0) {
        /* No instance exists yet, so the host's table is used directly, with ? standing for a
           missing instance name. */
        if (functions->logger != NULL)
            functions->logger(functions->componentEnvironment, instanceName != NULL ? instanceName : "?", fmi2Error,
                              "logError", "decay: wrong GUID, type or instance name");
        return NULL;
    }
    /* allocateMemory takes a count and an element size, in the manner of calloc. */
    Decay* d = (Decay*)functions->allocateMemory(1, sizeof(Decay));
    if (d == NULL) return NULL;
    d->callbacks = *functions;
    d->name = (char*)functions->allocateMemory(strlen(instanceName) + 1, 1);
    /* If the name cannot be copied, the half-made instance is released before failing, so a null
       return leaves no memory behind. */
    if (d->name == NULL) {
        functions->freeMemory(d);
        return NULL;
    }
    strcpy(d->name, instanceName);
    d->loggingOn = loggingOn != 0;
    reset(d);
    return d;
}

void fmi2FreeInstance(fmi2Component c) {
    Decay* d = (Decay*)c;
    if (d == NULL) return;
    /* The free function is read out of the instance before it is released, since d->callbacks is
       gone once d is freed; the name is freed first for the same reason. */
    fmi2CallbackFreeMemory release = d->callbacks.freeMemory;
    release(d->name);
    release(d);
}

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories,
                               const fmi2String categories[]) {
    (void)nCategories;
    (void)categories;
    if (c == NULL) return fmi2Error;
    ((Decay*)c)->loggingOn = loggingOn != 0;
    return fmi2OK;
}

/* Only the start time is used: it becomes the time reported before the first step. Tolerance and
   stop time are ignored. */
fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    (void)toleranceDefined;
    (void)tolerance;
    (void)stopTimeDefined;
    (void)stopTime;
    if (c == NULL) return fmi2Error;
    ((Decay*)c)->time = startTime;
    return fmi2OK;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

/* Locks x and k against further setting and refreshes the derived values from whatever was set
   during initialization. */
fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    Decay* d = (Decay*)c;
    if (d == NULL) return fmi2Error;
    d->initialized = 1;
    derive(d);
    return fmi2OK;
}

fmi2Status fmi2Terminate(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

/* Returns the instance to its start values, as after fmi2Instantiate, so x and k may be set again. */
fmi2Status fmi2Reset(fmi2Component c) {
    if (c == NULL) return fmi2Error;
    reset((Decay*)c);
    return fmi2OK;
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    Decay* d = (Decay*)c;
    /* A null array is accepted only for an empty request (nvr = 0). */
    if (d == NULL || (nvr > 0 && (vr == NULL || value == NULL))) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        /* References 0 to 5 are valid; anything from nReals up is logged and ends the call, with
           the values read before it already in value[]. */
        if (vr[i] >= nReals) {
            logError(d, "%s: no Real variable with value reference %u", "fmi2GetReal", vr[i]);
            return fmi2Error;
        }
        value[i] = d->real[vr[i]];
    }
    return fmi2OK;
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    Decay* d = (Decay*)c;
    if (d == NULL || (nvr > 0 && (vr == NULL || value == NULL))) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        /* x and k are start values and parameters: settable before the run only. */
        const int settable = vr[i] == vrU || (!d->initialized && (vr[i] == vrX || vr[i] == vrK));
        /* u is settable at any time; x and k only before initialization; derX, rest, tau and
           unknown references never. Entries before a rejected one are already stored, and derive
           then does not run. */
        if (!settable) {
            logError(d, "%s: the Real variable with value reference %u cannot be set now", "fmi2SetReal", vr[i]);
            return fmi2Error;
        }
        d->real[vr[i]] = value[i];
    }
    /* One refresh after the whole list keeps the derived values in step with x, k and u for the
       next get. */
    derive(d);
    return fmi2OK;
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    Decay* d = (Decay*)c;
    if (d == NULL || (nvr > 0 && (vr == NULL || value == NULL))) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        /* Only reference 0 exists; its value is the count of steps taken since instantiation or
           reset. */
        if (vr[i] != vrSteps) {
            logError(d, "%s: no Integer variable with value reference %u", "fmi2GetInteger", vr[i]);
            return fmi2Error;
        }
        value[i] = d->steps;
    }
    return fmi2OK;
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    Decay* d = (Decay*)c;
    if (d == NULL || (nvr > 0 && (vr == NULL || value == NULL))) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] != vrPositive) {
            logError(d, "%s: no Boolean variable with value reference %u", "fmi2GetBoolean", vr[i]);
            return fmi2Error;
        }
        /* Computed from x at each call rather than stored, and strictly: x = 0 reads false. */
        value[i] = d->real[vrX] > 0 ? fmi2True : fmi2False;
    }
    return fmi2OK;
}

/* There are no String variables and no settable Integer or Boolean ones: only an empty request on
   a live instance succeeds. */
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    Decay* d = (Decay*)c;
    /* Refused before fmi2ExitInitializationMode and for negative step sizes; a zero step is
       allowed and still counts, leaving x as it was since exp(0) = 1. */
    if (d == NULL || !d->initialized || communicationStepSize < 0) return fmi2Error;
    const double k = d->real[vrK], u = d->real[vrU], h = communicationStepSize;
    /* Exact solution over the step: x moves from its value towards rest by the factor exp(-k h).
       Example: k = 1, u = 0, x = 1, h = 1 gives x = exp(-1), about 0.368. With k = 0 the equation
       is der(x) = u, so x grows by u h. */
    if (k != 0) {
        const double rest = u / k;
        d->real[vrX] = rest + (d->real[vrX] - rest) * exp(-k * h);
    } else {
        d->real[vrX] += u * h;
    }
    /* The time is taken from the host's communication point rather than summed, so rounding does
       not build up over many steps. */
    d->time = currentCommunicationPoint + h;
    d->steps += 1;
    derive(d);
    return fmi2OK;
}

fmi2Status fmi2CancelStep(fmi2Component c) {
    (void)c;
    return fmi2Error; /* steps are never pending */
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    Decay* d = (Decay*)c;
    /* Only the last successful time is known; any other kind, or a null value pointer, gets
       fmi2Discard. */
    if (d == NULL || value == NULL || s != fmi2LastSuccessfulTime) return fmi2Discard;
    *value = d->time;
    return fmi2OK;
}

fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    /* Nothing in the model ends a run by itself, so terminated reads false. */
    if (c == NULL || value == NULL || s != fmi2Terminated) return fmi2Discard;
    *value = fmi2False;
    return fmi2OK;
}

fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}

/* Not supported by this model: FMU state, derivatives of inputs and outputs. */
fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* s) {
    (void)c;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate s, size_t* n) {
    (void)c;
    (void)s;
    (void)n;
    return fmi2Error;
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate s, fmi2Byte b[], size_t n) {
    (void)c;
    (void)s;
    (void)b;
    (void)n;
    return fmi2Error;
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte b[], size_t n, fmi2FMUstate* s) {
    (void)c;
    (void)b;
    (void)n;
    (void)s;
    return fmi2Error;
}
fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference u[], size_t nu,
                                        const fmi2ValueReference z[], size_t nz, const fmi2Real dv[],
                                        fmi2Real dz[]) {
    (void)c;
    (void)u;
    (void)nu;
    (void)z;
    (void)nz;
    (void)dv;
    (void)dz;
    return fmi2Error;
}
fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
    (void)c;
    (void)vr;
    (void)nvr;
    (void)order;
    (void)value;
    return fmi2Error;
}
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
    (void)c;
    (void)vr;
    (void)nvr;
    (void)order;
    (void)value;
    return fmi2Error;
}
