/* Stair: a plain C co-simulation FMU whose Integer output `counter` starts
 * at 1 and rises by one at every whole second, and which ends the
 * simulation itself when it reaches 10 (at t = 9): that fmi2DoStep answers
 * fmi2Discard, fmi2GetBooleanStatus(fmi2Terminated) is true and
 * fmi2GetRealStatus(fmi2LastSuccessfulTime) is 9, the time of that event,
 * wherever inside the step it lies. A host must then show the row at 9. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "fmi2/fmi2Functions.h"
#include "../common/unsupported.h"

/* Instantiation succeeds only when the host passes exactly this GUID text. */
#define STAIR_GUID "{8e0c4d17-2a6b-4f93-b1c5-7d30e9a2f641}"

/* State of one instance; fmi2Instantiate hands out a pointer to it as the fmi2Component, and every
   other function casts that pointer back. */
typedef struct {
    /* Copy of the host's callbacks, kept so that fmi2FreeInstance can release the block through
       the host's own freeMemory. */
    fmi2CallbackFunctions callbacks;
    /* Time reached so far: the start time, then the end of each full step, or the whole second at
       which the run ended. */
    double time;
    int counter;
    /* Set once counter reaches 10; from then on fmi2DoStep refuses with fmi2Error. */
    int terminated;
    /* Set by fmi2ExitInitializationMode; fmi2DoStep refuses every step until then. */
    int initialized;
} Stair;

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)instanceName;
    (void)fmuResourceLocation;
    (void)visible;
    (void)loggingOn;
    /* Only co-simulation with the exact GUID is accepted; missing callbacks or a null GUID also
       give no instance. */
    if (functions == NULL || functions->allocateMemory == NULL || fmuType != fmi2CoSimulation || fmuGUID == NULL ||
        strcmp(fmuGUID, STAIR_GUID) != 0)
        return NULL;
    /* FMI 2.0 asks allocateMemory to zero the block as calloc does, so time, terminated and
       initialized start at 0 and only counter needs a value. */
    Stair* s = (Stair*)functions->allocateMemory(1, sizeof(Stair));
    if (s == NULL) return NULL;
    s->callbacks = *functions;
    s->counter = 1;
    return s;
}

void fmi2FreeInstance(fmi2Component c) {
    if (c != NULL) ((Stair*)c)->callbacks.freeMemory(c);
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    (void)toleranceDefined;
    (void)tolerance;
    (void)stopTimeDefined;
    (void)stopTime;
    /* Only the start time is kept; tolerance and stop time are ignored. Without this call time
       stays 0. */
    if (c == NULL) return fmi2Error;
    ((Stair*)c)->time = startTime;
    return fmi2OK;
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    if (c == NULL) return fmi2Error;
    ((Stair*)c)->initialized = 1;
    return fmi2OK;
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    Stair* s = (Stair*)c;
    /* A step before initialization, or after the run has ended itself, is an error. */
    if (s == NULL || !s->initialized || s->terminated) return fmi2Error;
    /* Events are counted from s->time, not from t, so a second is never counted twice: a step
       ending at 0.9999999999999999 counts event 1 within the slack, and the next step starts from
       floor(0.9999999999999999 + 1e-9) + 1 = 2. */
    const double end = t + h;
    /* Every whole second in (t, t + h], with the slack of the host's sums. */
    for (double event = floor(s->time + 1e-9) + 1; event <= end + 1e-9; event += 1) {
        /* Time moves to the event itself, so a run that ends inside a step reports that second: t
           = 8.5 and h = 1 give event 9, counter 10 and time 9, not 9.5. */
        s->time = event;
        s->counter += 1;
        /* Counter starts at 1 and rises once per second, so it reaches 10 at t = 9; the rest of
           the step is dropped. */
        if (s->counter >= 10) {
            s->terminated = 1;
            return fmi2Discard;
        }
    }
    /* A step without an ending event moves time to its full end; with h = 0 time stays at t. */
    s->time = end;
    return fmi2OK;
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    (void)vr;
    (void)value;
    /* There are no Real variables, so only an empty request succeeds; the other unused types below
       follow the same rule. */
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    Stair* s = (Stair*)c;
    if (s == NULL) return fmi2Error;
    /* Every reference must be 0, the only Integer. On a wrong one the call fails, but values
       already written for earlier entries stay. */
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] != 0) return fmi2Error;
        value[i] = s->counter;
    }
    return fmi2OK;
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
    (void)vr;
    (void)value;
    return c != NULL && nvr == 0 ? fmi2OK : fmi2Error;
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    /* Only fmi2LastSuccessfulTime is answered. Any other kind, or a null pointer, gives
       fmi2Discard rather than fmi2Error. */
    if (c == NULL || value == NULL || s != fmi2LastSuccessfulTime) return fmi2Discard;
    *value = ((Stair*)c)->time;
    return fmi2OK;
}

fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    /* Only fmi2Terminated is answered, with the same fmi2Discard for anything else. */
    if (c == NULL || value == NULL || s != fmi2Terminated) return fmi2Discard;
    *value = ((Stair*)c)->terminated ? fmi2True : fmi2False;
    return fmi2OK;
}
