/* Faulty: a plain C co-simulation FMU that misbehaves on request, for
 * testing that vtfmu-run contains what an FMU does to its process.
 *
 * The Integer parameter `fault` picks the misdeed, done in the first
 * fmi2DoStep whose communication point reaches the Real parameter
 * `faultTime`:
 *   0 none            1 SIGSEGV (a write through a null pointer)
 *   2 abort()         3 SIGBUS (a read past the end of a mapped file)
 *   4 exit(exitStatus)                5 kill(getpid(), SIGKILL)
 *   6 a step that never returns       7 log text that is hostile as a
 *     (it says so in a message first)
 *   8 every step takes 20 ms            format and on a terminal
 *   9 the step answers fmi2Warning, without a message
 * Its output y is the time the last step reached. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "fmi2/fmi2Functions.h"

/* Compared with the GUID passed to fmi2Instantiate; any other string gives a null instance. */
#define FAULTY_GUID "{2b7d9e41-5c3a-4f08-8d6e-91a4c0f5b7e2}"

/* Per-type value references: Real 0 is y and Real 1 faultTime; Integer 0 is fault and Integer 1
   exitStatus. */
enum { vrY = 0, vrFaultTime = 1 };
enum { vrFault = 0, vrExitStatus = 1 };

/* name holds at most 63 characters plus the terminator; callbacks is the host's table, used for
   logging and for freeing the instance. */
typedef struct {
    fmi2CallbackFunctions callbacks;
    char name[64];
    double y, faultTime;
    int fault, exitStatus;
} Faulty;

/* nanosleep writes the unslept rest back into t when a signal interrupts it, so the loop resumes
   with that rest instead of starting over. Example: 1500 ms becomes 1 s and 500000000 ns. */
static void sleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

/* mkstemp creates an empty file and unlink removes its name at once, so the file vanishes with the
   process; the open descriptor keeps it alive for mmap. Failing to set this up aborts, which still
   ends the process. */
static void busError(void) {
    char path[] = "/tmp/faulty-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) abort();
    unlink(path);
    /* One page mapped over an empty file: touching it is SIGBUS. */
    volatile char* page = (volatile char*)mmap(NULL, 4096, PROT_READ, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) abort();
    (void)page[0];
}

/* Carries out the fault chosen by the fault parameter; values outside 1 to 7 do nothing here,
   since 8 and 9 are handled in fmi2DoStep. Cases 2, 4 and 6 never come back, so they need no
   break. */
static void misbehave(Faulty* f) {
    switch (f->fault) {
        case 1: {
            /* volatile keeps the compiler from dropping the write through the null pointer. */
            volatile int* nowhere = NULL;
            *nowhere = 1;
            break;
        }
        case 2: abort();
        case 3: busError(); break;
        /* Unlike the signals, exit runs atexit handlers and flushes stdio, so the host sees an
           ordinary exit with exitStatus. */
        case 4: exit(f->exitStatus);
        case 5: kill(getpid(), SIGKILL); break;
        case 6:
            /* The logger is called without a check, which holds because fmi2Instantiate refuses a
               null logger; the loop of one-second sleeps then keeps the thread idle rather than
               spinning. */
            f->callbacks.logger(f->callbacks.componentEnvironment, f->name, fmi2OK, "logAll", "blocking from now on");
            for (;;) sleepMs(1000);
        /* Three warnings from one step, each a different test of the host's log handling; the
           strings are passed on as they stand, so any change to them changes what is tested. */
        case 7: {
            int written = 0;
            /* As a format: %n would write through the argument. */
            f->callbacks.logger(f->callbacks.componentEnvironment, f->name, fmi2Warning, "logAll",
                                "counted%n \x1b]0;owned\x07\x1b[2J", &written);
            /* As an argument: escape sequences, a C1 control and a stray byte. */
            f->callbacks.logger(f->callbacks.componentEnvironment, f->name, fmi2Warning, "logAll",
                                "text %s end", "\x1b[31mred\xc2\x9b\xff");
            /* A status said three times over. */
            f->callbacks.logger(f->callbacks.componentEnvironment, f->name, fmi2Warning, "warning",
                                "Warning: said %d times", 3);
            break;
        }
        default: break;
    }
}

const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)fmuResourceLocation;
    (void)visible;
    (void)loggingOn;
    /* The logger is required here, unlike in the other test FMUs, because faults 6 and 7 call it
       without a check. */
    if (functions == NULL || functions->allocateMemory == NULL || functions->logger == NULL) return NULL;
    /* A wrong GUID, a wrong type or a missing name fails silently with a null instance. */
    if (instanceName == NULL || fmuType != fmi2CoSimulation || fmuGUID == NULL || strcmp(fmuGUID, FAULTY_GUID) != 0)
        return NULL;
    Faulty* f = (Faulty*)functions->allocateMemory(1, sizeof(Faulty));
    if (f == NULL) return NULL;
    f->callbacks = *functions;
    /* snprintf with %s copies at most 63 characters and terminates the copy, so a long name is cut
       short. */
    snprintf(f->name, sizeof f->name, "%s", instanceName);
    /* With faultTime left at 0, the fault fires on the first step of any run that starts at 0 or
       later. */
    f->faultTime = 0;
    return f;
}

void fmi2FreeInstance(fmi2Component c) {
    if (c != NULL) ((Faulty*)c)->callbacks.freeMemory(c);
}

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean on, size_t n, const fmi2String categories[]) {
    (void)on;
    (void)n;
    (void)categories;
    return c != NULL ? fmi2OK : fmi2Error;
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance,
                               fmi2Real startTime, fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    (void)toleranceDefined;
    (void)tolerance;
    (void)stopTimeDefined;
    (void)stopTime;
    if (c == NULL) return fmi2Error;
    ((Faulty*)c)->y = startTime;
    return fmi2OK;
}

/* Initialization, terminate and reset have nothing to do: the parameters keep their values across
   fmi2Reset. */
fmi2Status fmi2EnterInitializationMode(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }
fmi2Status fmi2ExitInitializationMode(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }
fmi2Status fmi2Terminate(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }
fmi2Status fmi2Reset(fmi2Component c) { return c != NULL ? fmi2OK : fmi2Error; }

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    Faulty* f = (Faulty*)c;
    if (f == NULL) return fmi2Error;
    /* y and faultTime can be read; any other reference ends the call with fmi2Error, with earlier
       values already written. */
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] == vrY) value[i] = f->y;
        else if (vr[i] == vrFaultTime) value[i] = f->faultTime;
        else return fmi2Error;
    }
    return fmi2OK;
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    Faulty* f = (Faulty*)c;
    if (f == NULL) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        /* Only faultTime can be set, y being an output; entries before a rejected one are already
           stored. */
        if (vr[i] != vrFaultTime) return fmi2Error;
        f->faultTime = value[i];
    }
    return fmi2OK;
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    Faulty* f = (Faulty*)c;
    if (f == NULL) return fmi2Error;
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] == vrFault) value[i] = f->fault;
        else if (vr[i] == vrExitStatus) value[i] = f->exitStatus;
        else return fmi2Error;
    }
    return fmi2OK;
}

fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
    Faulty* f = (Faulty*)c;
    if (f == NULL) return fmi2Error;
    /* Both Integer parameters can be set at any time, so a fault can be switched on or off between
       steps. */
    for (size_t i = 0; i < nvr; ++i) {
        if (vr[i] == vrFault) f->fault = value[i];
        else if (vr[i] == vrExitStatus) f->exitStatus = value[i];
        else return fmi2Error;
    }
    return fmi2OK;
}

fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    (void)vr;
    (void)value;
    /* There are no Boolean or String variables: only an empty request succeeds. */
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

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real t, fmi2Real h, fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    Faulty* f = (Faulty*)c;
    if (f == NULL) return fmi2Error;
    /* Fault 8 slows every step, ahead of the faultTime check, so it applies from the first step
       on. */
    if (f->fault == 8) sleepMs(20);
    /* Checked on each step, not once: faults 7 and 9 repeat on every step from faultTime on.
       Example: faultTime 2 and steps of 1 from 0: the step starting at t = 2 misbehaves, so after
       a crash the last y read is 2. */
    if (t >= f->faultTime) misbehave(f);
    /* Reached only when misbehave returns; y becomes the end of this step. */
    f->y = t + h;
    /* Fault 9 reports fmi2Warning with no log message, on the same steps as the other faults. */
    return f->fault == 9 && t >= f->faultTime ? fmi2Warning : fmi2OK;
}

fmi2Status fmi2CancelStep(fmi2Component c) {
    (void)c;
    /* The remaining functions give no status and no FMU state: status queries answer fmi2Discard
       and the rest fmi2Error. */
    return fmi2Error;
}
fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)c;
    (void)s;
    (void)value;
    return fmi2Discard;
}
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
                                        const fmi2ValueReference z[], size_t nz, const fmi2Real dv[], fmi2Real dz[]) {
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
