/* Feedthrough: a plain C co-simulation FMU whose outputs are its inputs as
 * they were set, one of each kind a host must drive: a continuous Real, a
 * discrete Real, an Integer, a Boolean, a String and an Enumeration. It
 * cannot change its communication step size. */
#include <stdlib.h>
#include <string.h>

#include "fmi2/fmi2Functions.h"
#include "../common/unsupported.h"

/* Compared with the GUID passed to fmi2Instantiate; a mismatch gives a null instance with no log
   message. */
#define FEEDTHROUGH_GUID "{5a91c2e8-7f04-4d6b-a3e9-0c81b7d25f46}"

/* Real: 0 continuous in, 1 discrete in, 2 and 3 their outputs. Integer: 0 in,
 * 1 enumeration in, 2 and 3 their outputs. Boolean and String: 0 in, 1 out. */
typedef struct {
    fmi2CallbackFunctions callbacks;
    double real[4];
    int integer[4];
    int boolean[2];
    char* string[2];
} Feedthrough;

/* Returns a copy in memory from the host's allocator, to be released with its freeMemory, or null
   if allocation fails. */
static char* copyText(Feedthrough* f, const char* text) {
    char* copy = (char*)f->callbacks.allocateMemory(strlen(text) + 1, 1);
    if (copy != NULL) strcpy(copy, text);
    return copy;
}

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)instanceName;
    (void)fmuResourceLocation;
    (void)visible;
    (void)loggingOn;
    /* The instance name is ignored, so a null name is accepted here, unlike in the other test
       FMUs. */
    if (functions == NULL || functions->allocateMemory == NULL || fmuType != fmi2CoSimulation || fmuGUID == NULL ||
        strcmp(fmuGUID, FEEDTHROUGH_GUID) != 0)
        return NULL;
    Feedthrough* f = (Feedthrough*)functions->allocateMemory(1, sizeof(Feedthrough));
    if (f == NULL) return NULL;
    f->callbacks = *functions;
    /* The enumeration input and its output start at 1. */
    f->integer[1] = f->integer[3] = 1;
    /* Both strings start as owned empty copies, so feed and fmi2FreeInstance have a previous copy
       to free. */
    f->string[0] = copyText(f, "");
    f->string[1] = copyText(f, "");
    return f;
}

void fmi2FreeInstance(fmi2Component c) {
    Feedthrough* f = (Feedthrough*)c;
    if (f == NULL) return;
    f->callbacks.freeMemory(f->string[0]);
    f->callbacks.freeMemory(f->string[1]);
    f->callbacks.freeMemory(f);
}

/* Copies each input to its output. Outputs change only here, so a value set between steps shows at
   its output index only after the next fmi2DoStep: set Real 0 to 2.5 and Real 2 keeps its old
   value until then. */
static void feed(Feedthrough* f) {
    f->real[2] = f->real[0];
    f->real[3] = f->real[1];
    f->integer[2] = f->integer[0];
    f->integer[3] = f->integer[1];
    f->boolean[1] = f->boolean[0];
    /* The new string is made before the old output is freed, so on allocation failure the previous
       output stays. */
    char* copy = copyText(f, f->string[0]);
    if (copy != NULL) {
        f->callbacks.freeMemory(f->string[1]);
        f->string[1] = copy;
    }
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    (void)toleranceDefined;
    (void)tolerance;
    (void)startTime;
    (void)stopTimeDefined;
    (void)stopTime;
    return c != NULL ? fmi2OK : fmi2Error;
}

/* Outputs take the values set during initialization here, before the first step. */
fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    if (c == NULL) return fmi2Error;
    feed((Feedthrough*)c);
    return fmi2OK;
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)t;
    (void)h;
    (void)noSetFMUStatePriorToCurrentPoint;
    if (c == NULL) return fmi2Error;
    /* Time and step size play no part: each step just passes the inputs through, whatever h is. */
    feed((Feedthrough*)c);
    return fmi2OK;
}

/* Bounds cover inputs and outputs together, so inputs can be read back too; any larger reference
   ends the call with fmi2Error, with earlier values already written. Strings are returned as the
   instance's own pointers, valid until the next fmi2SetString or step replaces them. */
#define GETTER(Name, Type, field, count)                                                                    \
    fmi2Status Name(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, Type value[]) {             \
        Feedthrough* f = (Feedthrough*)c;                                                                   \
        if (f == NULL) return fmi2Error;                                                                    \
        for (size_t i = 0; i < nvr; ++i) {                                                                  \
            if (vr[i] >= (count)) return fmi2Error;                                                         \
            value[i] = f->field[vr[i]];                                                                     \
        }                                                                                                   \
        return fmi2OK;                                                                                      \
    }
/* Getters reach all four Real and Integer slots and both Boolean and String slots, while the
   setters further down stop at the inputs: two Reals, two Integers, one Boolean, and String 0
   alone. */
GETTER(fmi2GetReal, fmi2Real, real, 4)
GETTER(fmi2GetInteger, fmi2Integer, integer, 4)
GETTER(fmi2GetBoolean, fmi2Boolean, boolean, 2)
GETTER(fmi2GetString, fmi2String, string, 2)

#define SETTER(Name, Type, field, inputs)                                                                   \
    fmi2Status Name(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const Type value[]) {       \
        Feedthrough* f = (Feedthrough*)c;                                                                   \
        if (f == NULL) return fmi2Error;                                                                    \
        for (size_t i = 0; i < nvr; ++i) {                                                                  \
            if (vr[i] >= (inputs)) return fmi2Error;                                                        \
            f->field[vr[i]] = value[i];                                                                     \
        }                                                                                                   \
        return fmi2OK;                                                                                      \
    }
SETTER(fmi2SetReal, fmi2Real, real, 2)
SETTER(fmi2SetInteger, fmi2Integer, integer, 2)
SETTER(fmi2SetBoolean, fmi2Boolean, boolean, 1)

fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
    Feedthrough* f = (Feedthrough*)c;
    if (f == NULL) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        /* Only String 0 is an input, and a null string is refused. */
        if (vr[i] != 0 || value[i] == NULL) return fmi2Error;
        /* Copy first, free after: on allocation failure the old input stays and the call fails,
           with inputs earlier in the list already stored. */
        char* copy = copyText(f, value[i]);
        if (copy == NULL) return fmi2Error;
        f->callbacks.freeMemory(f->string[0]);
        f->string[0] = copy;
    }
    return fmi2OK;
}

fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    /* Nothing in the model ends a run on its own, so terminated reads false; other kinds get
       fmi2Discard. */
    if (c == NULL || value == NULL || s != fmi2Terminated) return fmi2Discard;
    *value = fmi2False;
    return fmi2OK;
}
