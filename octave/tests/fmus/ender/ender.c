/* Ender: a plain C co-simulation FMU for the toolbox's tests of what the
 * demo and the lag model never do: it asks to end the simulation (fmi2Discard
 * with fmi2Terminated) at its parameter endTime, has String variables (a
 * parameter, an input set once, an output), an Integer and a Boolean input,
 * and logs a message with control characters in it.
 *
 *   x     = time reached (output)
 *   steps = steps taken (Integer output)
 *   note  = "<label>/<tag>/<steps>" (String output)
 *   gain  = Integer input, level = x * gain when on (Boolean input) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fmi2/fmi2Functions.h"

/* fmi2Instantiate compares the host's GUID with this string byte for byte and returns NULL on any
   difference, so it must match the GUID in the FMU's model description. */
#define ENDER_GUID "{5d0c2f6e-8a31-4b7e-9c55-0e7a2d1f3b64}"

/* Real value references are also indices into Ender.real, and fmi2GetReal refuses any reference at
   or above nReals, so nReals must stay last: reference 2 reads real[2], the level, and 3 is
   refused. */
enum { vrX = 0, vrEnd = 1, vrLevel = 2, nReals = 3 };
/* Each variable type numbers its references from 0, so vrSteps, vrOn and vrLabel can all be 0
   without clashing. */
enum { vrSteps = 0, vrGain = 1 };
enum { vrOn = 0 };
enum { vrLabel = 0, vrTag = 1, vrNote = 2 };

/* All state of one instance, allocated zeroed by fmi2Instantiate and handed to the host as the
   fmi2Component; steps and terminated start at 0 because of calloc. */
typedef struct {
    /* A copy of the host's callback table, taken by struct assignment, so the pointer given to
       fmi2Instantiate need not outlive that call. */
    fmi2CallbackFunctions callbacks;
    char name[64];
    double real[nReals];
    /* on holds only 0 or 1 because fmi2SetBoolean normalises it; terminated becomes 1 once
       fmi2DoStep refuses a step. */
    int steps, gain, on, terminated;
    /* label and tag hold at most 63 characters each, so note needs at most 63 + 1 + 63 + 1 + 11 =
       139 bytes and never truncates in 200. */
    char label[64], tag[64], note[200];
} Ender;

/* The text goes in as the argument of a "%s" format, so a % inside it is never read as a
   conversion by the host's printf-style logger. */
static void logMessage(Ender* e, fmi2Status status, const char* category, const char* text) {
    if (e->callbacks.logger != NULL) e->callbacks.logger(e->callbacks.componentEnvironment, e->name, status, category, "%s", text);
}

/* Recomputes both outputs from the current state; every setter that changes an input calls it.
   Example: x = 0.3, gain = 2, on = 1 gives level 0.6, and with 3 steps the note is "ender/none/3". */
static void derive(Ender* e) {
    e->real[vrLevel] = e->on ? e->real[vrX] * e->gain : 0.0;
    snprintf(e->note, sizeof e->note, "%s/%s/%d", e->label, e->tag, e->steps);
}

/* A NULL source is stored as an empty string; snprintf cuts longer text to size - 1 characters and
   always terminates it. */
static void copyText(char* to, size_t size, const char* from) {
    snprintf(to, size, "%s", from != NULL ? from : "");
}

const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    Ender* e;
    (void)fmuResourceLocation;
    (void)visible;
    (void)loggingOn;
    /* Only co-simulation instances with the matching GUID are made; NULL callbacks are refused
       because they are copied below. */
    if (functions == NULL || fmuType != fmi2CoSimulation || fmuGUID == NULL || strcmp(fmuGUID, ENDER_GUID) != 0)
        return NULL;
    /* Zeroed memory gives x = 0, steps = 0, terminated = 0 and a level of 0 before the defaults
       are set. */
    e = (Ender*)calloc(1, sizeof(Ender));
    if (e == NULL) return NULL;
    e->callbacks = *functions;
    copyText(e->name, sizeof e->name, instanceName);
    /* The default end time; fmi2SetReal on vrEnd can move it at any time, and fmi2DoStep reads it
       on every call. */
    e->real[vrEnd] = 0.55;
    e->gain = 2;
    e->on = 1;
    copyText(e->label, sizeof e->label, "ender");
    copyText(e->tag, sizeof e->tag, "none");
    /* Fills note right away, so a read before any step gives "ender/none/0". */
    derive(e);
    return e;
}

/* free(NULL) does nothing, so freeing a NULL component is accepted. */
void fmi2FreeInstance(fmi2Component c) { free(c); }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean on, size_t n, const fmi2String categories[]) {
    (void)on;
    (void)n;
    (void)categories;
    return c != NULL ? fmi2OK : fmi2Error;
}

/* Only startTime is used: x shows it until the first fmi2DoStep replaces x with t + h. */
fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    (void)toleranceDefined;
    (void)tolerance;
    (void)stopTimeDefined;
    (void)stopTime;
    if (c == NULL) return fmi2Error;
    ((Ender*)c)->real[vrX] = startTime;
    return fmi2OK;
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

/* fmi2SetupExperiment changes x without calling derive, so level is brought up to date here before
   the warning is logged. */
fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    Ender* e = (Ender*)c;
    if (e == NULL) return fmi2Error;
    derive(e);
    /* A line break and an escape character: the host must not print them raw. */
    logMessage(e, fmi2Warning, "logWarning", "initialised\nwith \033[31m a control sequence");
    return fmi2OK;
}

fmi2Status fmi2Terminate(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }
fmi2Status fmi2Reset(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

/* A step is taken only when it ends at or before endTime, with 1e-12 to spare for rounding. With
   endTime 0.55 and h = 0.1 from t = 0, the steps ending at 0.1 through 0.5 succeed; at t = 0.5 the
   end 0.6 is too late and the call returns fmi2Discard. */
fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean noSetPrior) {
    Ender* e = (Ender*)c;
    (void)noSetPrior;
    if (e == NULL) return fmi2Error;
    if (t + h > e->real[vrEnd] + 1e-12) {
        /* A refused step changes nothing else: x, steps and note keep their last values, and
           fmi2GetBooleanStatus then reports fmi2Terminated as true. */
        e->terminated = 1;
        return fmi2Discard;
    }
    /* x is taken from the host's t + h instead of being summed up, so it always equals the last
       accepted communication point. */
    e->real[vrX] = t + h;
    e->steps += 1;
    derive(e);
    return fmi2OK;
}

fmi2Status fmi2CancelStep(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

/* Only the fmi2Terminated kind is answered; any other kind, a NULL component or a NULL value gives
   fmi2Discard, not fmi2Error. */
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    Ender* e = (Ender*)c;
    if (e == NULL || value == NULL || s != fmi2Terminated) return fmi2Discard;
    *value = e->terminated ? fmi2True : fmi2False;
    return fmi2OK;
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Real value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        /* Values written before a refused reference stay written in the caller's array. */
        if (vr[i] >= nReals) return fmi2Error;
        value[i] = e->real[vr[i]];
    }
    return fmi2OK;
}

/* Only endTime can be set. derive is not called because level and note do not depend on it. */
fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Real value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        /* Entries before a refused reference have already been applied when fmi2Error is returned. */
        if (vr[i] != vrEnd) return fmi2Error;
        e->real[vrEnd] = value[i];
    }
    return fmi2OK;
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Integer value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    /* vrSteps yields the step count, and any other reference yields gain. */
    for (i = 0; i < n; ++i) value[i] = vr[i] == vrSteps ? e->steps : e->gain;
    return fmi2OK;
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Integer value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        /* Only gain is writable, because steps is an output. */
        if (vr[i] != vrGain) return fmi2Error;
        e->gain = value[i];
    }
    /* level follows the new gain at once: with x = 0.3, gain 5 gives 1.5. */
    derive(e);
    return fmi2OK;
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2Boolean value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        if (vr[i] != vrOn) return fmi2Error;
        value[i] = e->on;
    }
    return fmi2OK;
}

fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2Boolean value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        if (vr[i] != vrOn) return fmi2Error;
        /* Any nonzero fmi2Boolean is stored as 1. */
        e->on = value[i] != 0;
    }
    /* Switching off makes level 0.0; switching on again gives x * gain with no step in between. */
    derive(e);
    return fmi2OK;
}

/* Returns pointers into the instance, not copies: note's text changes at the next derive, and all
   three go away with fmi2FreeInstance. */
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t n, fmi2String value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i)
        value[i] = vr[i] == vrLabel ? e->label : vr[i] == vrTag ? e->tag : e->note;
    return fmi2OK;
}

/* label and tag are copied into 64-byte buffers, so text longer than 63 characters is cut; note is
   an output and cannot be set. */
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t n, const fmi2String value[]) {
    Ender* e = (Ender*)c;
    size_t i;
    if (e == NULL) return fmi2Error;
    for (i = 0; i < n; ++i) {
        if (vr[i] == vrLabel) copyText(e->label, sizeof e->label, value[i]);
        else if (vr[i] == vrTag) copyText(e->tag, sizeof e->tag, value[i]);
        else return fmi2Error;
    }
    /* Rebuilds note from the new texts: label "a", tag "b" and 2 steps give "a/b/2". */
    derive(e);
    return fmi2OK;
}
