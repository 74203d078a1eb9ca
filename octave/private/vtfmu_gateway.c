/* vtfmu_gateway: a plain FMI 2.0 co-simulation host as one MEX function, for
 * GNU Octave (mkoctfile --mex) and MATLAB (mex). It uses only the MEX API the
 * two tools share, and knows nothing of any particular FMU: the toolbox's .m
 * functions read modelDescription.xml and drive the run through these
 * commands:
 *
 *   lib = vtfmu_gateway('load', binaryPath)          full path; same path, same lib
 *   id  = vtfmu_gateway('instantiate', lib, name, guid, resourceUri, loggingOn)
 *         vtfmu_gateway('debugLogging', id, on, {categories})
 *         vtfmu_gateway('setup', id, tolDefined, tol, start, stopDefined, stop)
 *         vtfmu_gateway('enterInit', id) / ('exitInit', id) / ('terminate', id) / ('reset', id)
 *         vtfmu_gateway('set', id, type, vrs, values)  type 'r' 'i' 'b' 's'; values cell for 's'
 *   v   = vtfmu_gateway('get', id, type, vrs)
 *         vtfmu_gateway('plan', id, inTypes, inVrs, recTypes, recVrs)
 *   [going, row, texts] = vtfmu_gateway('step', id, t, h, inValues, wantRow)
 *   [row, texts] = vtfmu_gateway('row', id)           the planned row now (row vectors)
 *   [done, going, rows, texts] = vtfmu_gateway('run', ids, times, k0, series, isRow, budget)
 *                                                     steps in a batch (see run())
 *         vtfmu_gateway('free', id)                   unknown ids are ignored
 *         vtfmu_gateway('freeAll')
 *   ids = vtfmu_gateway('live')
 *
 * Failures are errors of the host language with an identifier (vtfmu:load,
 * vtfmu:instantiate, vtfmu:setup, vtfmu:initialize, vtfmu:set, vtfmu:get,
 * vtfmu:step, vtfmu:terminate, vtfmu:reset, vtfmu:fatal, vtfmu:gateway) and
 * the FMU's own error messages in the text. The instances stay alive after a
 * failure: the caller frees them (the toolbox does so from onCleanup), and
 * mexAtExit frees whatever is left when the MEX file is cleared.
 *
 * Libraries are never unloaded: an FMU may leave threads or a Java VM
 * behind that still run its code. */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L /* clock_gettime */
#endif
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "mex.h"

/* The FMI 2.0 types this host uses (standard ABI, "default" platform). */
typedef void* fmi2Component;
/* The host declares its own copies of the FMI types so that it builds without the FMI headers.
   Their sizes and order must match the standard ABI of the binaries it loads. */
typedef void* fmi2ComponentEnvironment;
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
typedef int fmi2Boolean;
typedef const char* fmi2String;
/* isErrorLine depends on this order: fmi2Error and fmi2Fatal compare above the lower statuses, and
   fmi2Pending, numerically last, is excluded by hand. */
typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
typedef enum { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;
typedef enum { fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime, fmi2Terminated } fmi2StatusKind;
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...);
/* Field order matches the standard record, because fmi2Instantiate reads it by layout. */
typedef struct {
    fmi2CallbackLogger logger;
    void* (*allocateMemory)(size_t, size_t);
    void (*freeMemory)(void*);
    void (*stepFinished)(fmi2ComponentEnvironment, fmi2Status);
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

typedef fmi2Component (*InstantiateFn)(fmi2String, fmi2Type, fmi2String, fmi2String, const fmi2CallbackFunctions*,
                                       fmi2Boolean, fmi2Boolean);
typedef void (*FreeInstanceFn)(fmi2Component);
typedef fmi2Status (*SetDebugLoggingFn)(fmi2Component, fmi2Boolean, size_t, const fmi2String[]);
typedef fmi2Status (*SetupExperimentFn)(fmi2Component, fmi2Boolean, fmi2Real, fmi2Real, fmi2Boolean, fmi2Real);
/* One type serves enter/exit initialization, terminate and reset, since all four take only the
   component and return a status. */
typedef fmi2Status (*ComponentFn)(fmi2Component);
typedef fmi2Status (*GetRealFn)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Real[]);
typedef fmi2Status (*GetIntegerFn)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Integer[]);
typedef fmi2Status (*GetBooleanFn)(fmi2Component, const fmi2ValueReference[], size_t, fmi2Boolean[]);
typedef fmi2Status (*GetStringFn)(fmi2Component, const fmi2ValueReference[], size_t, fmi2String[]);
typedef fmi2Status (*SetRealFn)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Real[]);
typedef fmi2Status (*SetIntegerFn)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Integer[]);
typedef fmi2Status (*SetBooleanFn)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2Boolean[]);
typedef fmi2Status (*SetStringFn)(fmi2Component, const fmi2ValueReference[], size_t, const fmi2String[]);
typedef fmi2Status (*DoStepFn)(fmi2Component, fmi2Real, fmi2Real, fmi2Boolean);
typedef fmi2Status (*GetBooleanStatusFn)(fmi2Component, fmi2StatusKind, fmi2Boolean*);

/* One record for each distinct binary path, kept for the life of the MEX file. Its 1-based
   position in libraries is the id 'load' returns. */
typedef struct {
    char* path;
    /* From dlopen or LoadLibraryExW, and never closed. */
    void* handle;
    int fatal; /* after fmi2Fatal no function of this FMU may be called again */
    InstantiateFn instantiate;
    FreeInstanceFn freeInstance;
    SetDebugLoggingFn setDebugLogging;
    SetupExperimentFn setupExperiment;
    ComponentFn enterInitializationMode, exitInitializationMode, terminate, reset;
    GetRealFn getReal;
    GetIntegerFn getInteger;
    GetBooleanFn getBoolean;
    GetStringFn getString;
    SetRealFn setReal;
    SetIntegerFn setInteger;
    SetBooleanFn setBoolean;
    SetStringFn setString;
    DoStepFn doStep;
    /* NULL when the binary does not export fmi2GetBooleanStatus; stepOne then treats every
       fmi2Discard as an error. */
    GetBooleanStatusFn getBooleanStatus; /* optional, as reset */
} Library;

/* One logger call, kept until the FMI call that produced it has returned. */
typedef struct {
    fmi2Status status;
    char* text; /* "category: message", already made printable */
} LogLine;

/* One typed group of value references: the step's inputs or its row. */
typedef struct {
    /* The number of references of this type, which is also how many entries of vr and slot are
       filled. */
    size_t n;
    /* Allocated by makeGroups with room for the whole list of references, whatever share of it
       falls to this type. */
    fmi2ValueReference* vr;
    size_t* slot; /* position in the caller's vector */
} Group;

/* The indices of in and rec, in the order of the letters 'r', 'i', 'b' and 's'. kTypes is their
   count. */
enum { kReal, kInteger, kBoolean, kString, kTypes };

/* Each instance is heap-allocated on its own, so its address, which is the logger's environment,
   stays fixed when the instances array is reallocated. */
typedef struct {
    /* Taken from nextId and never reused. It is a double because the interpreter receives it as a
       number. */
    double id;
    Library* lib;
    fmi2Component component;
    char* name;
    fmi2CallbackFunctions callbacks; /* the FMU may keep its address */
    /* Lines the logger kept during the current FMI call. check and showLog empty it; only destroy
       frees the array. */
    LogLine* log;
    size_t logCount, logCapacity;
    /* The planned inputs, split by type. inCount is their total across all types, and slot gives
       each input's column in the caller's vector. */
    Group in[kTypes];
    /* The recorded outputs, split like in. recCount is the width of every row. */
    Group rec[kTypes];
    size_t inCount, recCount;
} Instance;

/* Grows by one for each new path and never shrinks, so library ids stay valid. */
static Library** libraries;
static size_t libraryCount;
/* Kept in creation order; removeInstance closes gaps without reordering. */
static Instance** instances;
static size_t instanceCount;
/* Starts at 1 and only grows, so an id that was freed never names a later instance. */
static double nextId = 1;
/* Set after the first call, which registers the exit handler only once per load of the MEX file. */
static int exitRegistered;

/* ---- texts ---------------------------------------------------------------- */

static char* copyText(const char* text) {
    /* Returns NULL if malloc fails; every caller checks for it. */
    const size_t n = strlen(text) + 1;
    char* copy = (char*)malloc(n);
    if (copy != NULL) memcpy(copy, text, n);
    return copy;
}

/* Control characters (C0, DEL and UTF-8 encoded C1) never reach the
 * terminal: line breaks and tabs become blanks, the rest \xNN. */
static char* printable(const char* text) {
    const unsigned char* s = (const unsigned char*)text;
    size_t n = 0, i;
    char* out;
    char* o;
    /* First pass sizes the output. Each control byte is counted as the four characters of \xNN,
       which is an upper bound, because line breaks and tabs produce only one character. */
    for (i = 0; s[i] != 0; ++i) n += (s[i] < 0x20 || s[i] == 0x7f) ? 4 : 1;
    out = (char*)malloc(n + 1);
    if (out == NULL) return NULL;
    o = out;
    for (i = 0; s[i] != 0; ++i) {
        const unsigned char c = s[i];
        if (c == '\n' || c == '\r' || c == '\t') {
            *o++ = ' ';
        } else if (c < 0x20 || c == 0x7f) {
            /* sprintf also writes a terminator as a fifth byte. The next character or the final *o
               = 0 overwrites it, so byte 0x07 becomes the four characters \x07. */
            sprintf(o, "\\x%02x", c);
            o += 4;
        } else if (c == 0xc2 && s[i + 1] >= 0x80 && s[i + 1] <= 0x9f) {
            /* U+0080..U+009F: two bytes in, one out. */
            *o++ = '?';
            /* Skips the continuation byte that the single '?' replaces. */
            ++i;
        } else {
            *o++ = (char)c;
        }
    }
    *o = 0;
    return out;
}

/* An FMU may answer a number outside the enumeration, which is named by the fallback below. */
static const char* statusName(fmi2Status status) {
    switch (status) {
        case fmi2OK: return "OK";
        case fmi2Warning: return "Warning";
        case fmi2Discard: return "Discard";
        case fmi2Error: return "Error";
        case fmi2Fatal: return "Fatal";
        case fmi2Pending: return "Pending";
    }
    return "unknown status";
}

/* ---- the FMU's logger ------------------------------------------------------- */

/* Kept, not printed: the MEX API's output may only be used on the
 * interpreter's own terms, so the lines are printed or raised once the FMI
 * call returns. The buffer is not locked: an FMU that calls the logger from
 * threads of its own while none of its functions runs is not supported. */
static void keepLine(Instance* inst, fmi2Status status, const char* category, const char* message) {
    char* joined;
    char* shown;
    size_t n;
    /* Capacity grows 8, 16, 32 and so on. If realloc or malloc fails, the line is dropped, because
       nothing inside a callback may raise an error. */
    if (inst->logCount == inst->logCapacity) {
        const size_t capacity = inst->logCapacity == 0 ? 8 : 2 * inst->logCapacity;
        LogLine* grown = (LogLine*)realloc(inst->log, capacity * sizeof(LogLine));
        if (grown == NULL) return;
        inst->log = grown;
        inst->logCapacity = capacity;
    }
    /* Adds two bytes for ": " and one for the terminator; with an empty category no separator is
       written. For example, "init" and "x" need 4 + 1 + 3 = 8 bytes for "init: x". */
    n = strlen(category) + strlen(message) + 3;
    joined = (char*)malloc(n);
    if (joined == NULL) return;
    snprintf(joined, n, "%s%s%s", category, category[0] != 0 ? ": " : "", message);
    /* Applied after joining, so control characters in the category are escaped as well as those in
       the message. */
    shown = printable(joined);
    free(joined);
    if (shown == NULL) return;
    inst->log[inst->logCount].status = status;
    inst->log[inst->logCount].text = shown;
    ++inst->logCount;
}

static void fmuLogger(fmi2ComponentEnvironment environment, fmi2String instanceName, fmi2Status status,
                      fmi2String category, fmi2String message, ...) {
    /* The Instance pointer that instantiate stored as componentEnvironment. A NULL environment
       means there is nowhere to keep the line. */
    Instance* inst = (Instance*)environment;
    char small[1024];
    char* text = small;
    int needed;
    va_list args;
    (void)instanceName;
    if (inst == NULL) return;
    if (message == NULL) message = "(no message)";
    va_start(args, message);
    /* vsnprintf returns the full length the text needs, even when it has to truncate it to fit
       small. */
    needed = vsnprintf(small, sizeof small, message, args);
    va_end(args);
    if (needed < 0) {
        text = (char*)"(a message that could not be formatted)";
    } else if ((size_t)needed >= sizeof small) {
        /* Longer than 1023 characters: the text is formatted again into a buffer of the exact
           size, with a fresh va_start because the first pass used up args. */
        text = (char*)malloc((size_t)needed + 1);
        if (text == NULL) {
            /* If malloc fails, the first 1023 characters, already formatted into small, are kept. */
            text = small; /* the first part will do */
        } else {
            va_start(args, message);
            vsnprintf(text, (size_t)needed + 1, message, args);
            va_end(args);
        }
    }
    keepLine(inst, status, category != NULL ? category : "", text);
    /* The same conditions as the branch that called malloc, so only heap memory is freed. */
    if (text != small && needed >= 0 && (size_t)needed >= sizeof small) free(text);
}

/* Keeps the array and its capacity for the next call; destroy frees the array itself. */
static void dropLog(Instance* inst) {
    size_t i;
    for (i = 0; i < inst->logCount; ++i) free(inst->log[i].text);
    inst->logCount = 0;
}

/* True for fmi2Error and fmi2Fatal. fmi2Pending is excluded even though its value is higher. */
static int isErrorLine(const LogLine* line) { return line->status >= fmi2Error && line->status != fmi2Pending; }

/* The kept lines below error level go to the command window (warnings as
 * warnings); error-level lines are the caller's to report. */
static void showLog(Instance* inst) {
    size_t i;
    for (i = 0; i < inst->logCount; ++i) {
        const LogLine* line = &inst->log[i];
        /* Warnings go through an identifier, so the user can turn them off with the host's warning
           controls. */
        if (line->status == fmi2Warning)
            mexWarnMsgIdAndTxt("vtfmu:fmuWarning", "%s: %s", inst->name, line->text);
        else if (!isErrorLine(line))
            mexPrintf("%s [%s] %s\n", inst->name, statusName(line->status), line->text);
    }
}

/* "name: what: message / message" with the error-level lines, in memory
 * that the MEX API frees when the error unwinds. */
static char* errorText(Instance* inst, const char* what) {
    /* The + 4 covers the ": " after the name and the terminator. Each error line adds 3 for ": "
       or " / ". For name "a", what "b" and one line "c", that is 10 bytes for the 7 characters of
       "a: b: c". */
    size_t n = strlen(inst->name) + strlen(what) + 4, i;
    int first = 1;
    char* text;
    for (i = 0; i < inst->logCount; ++i)
        if (isErrorLine(&inst->log[i])) n += strlen(inst->log[i].text) + 3;
    text = (char*)mxMalloc(n);
    snprintf(text, n, "%s: %s", inst->name, what);
    for (i = 0; i < inst->logCount; ++i) {
        if (!isErrorLine(&inst->log[i])) continue;
        strcat(text, first ? ": " : " / ");
        strcat(text, inst->log[i].text);
        first = 0;
    }
    return text;
}

/* ---- argument helpers ------------------------------------------------------- */

static void fail(const char* id, const char* text) {
    /* The text is escaped, then copied into mxMalloc memory, so the malloc'd copy can be freed
       before mexErrMsgIdAndTxt, which does not return. */
    char* shown = printable(text);
    if (shown != NULL) {
        char* kept = (char*)mxMalloc(strlen(shown) + 1);
        strcpy(kept, shown);
        free(shown);
        mexErrMsgIdAndTxt(id, "%s", kept);
    }
    /* Reached only when printable could not allocate. */
    mexErrMsgIdAndTxt(id, "%s", "out of memory");
}

/* n counts the command itself, so the message states n - 1 arguments. */
static void needArgs(int nrhs, int n, const char* command) {
    if (nrhs < n) {
        char text[200];
        snprintf(text, sizeof text, "vtfmu_gateway('%s', ...) takes %d arguments", command, n - 1);
        fail("vtfmu:gateway", text);
    }
}

static char* textArg(const mxArray* a, const char* what) {
    char* s;
    if (!mxIsChar(a)) {
        char text[200];
        snprintf(text, sizeof text, "vtfmu_gateway: %s must be a text", what);
        fail("vtfmu:gateway", text);
    }
    /* mxArrayToString allocates with mxMalloc; the MEX API reclaims what callers do not mxFree
       when the call ends. */
    s = mxArrayToString(a);
    if (s == NULL) fail("vtfmu:gateway", "vtfmu_gateway: a text could not be read");
    return s;
}

static double scalarArg(const mxArray* a, const char* what) {
    if (!mxIsDouble(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1) {
        /* A logical scalar is accepted as 0 or 1, so true and false from .m code work wherever a
           number is read. */
        if (mxIsLogical(a) && mxGetNumberOfElements(a) == 1) return mxIsLogicalScalarTrue(a) ? 1 : 0;
        {
            char text[200];
            snprintf(text, sizeof text, "vtfmu_gateway: %s must be a real scalar", what);
            fail("vtfmu:gateway", text);
        }
    }
    return mxGetScalar(a);
}

static const double* vectorArg(const mxArray* a, size_t* n, const char* what) {
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) {
        char text[200];
        snprintf(text, sizeof text, "vtfmu_gateway: %s must be a real double array", what);
        fail("vtfmu:gateway", text);
    }
    *n = mxGetNumberOfElements(a);
    /* Any shape is accepted, and the elements are taken in column-major order. */
    return mxGetPr(a);
}

static fmi2ValueReference* referencesArg(const mxArray* a, size_t* n, const char* what) {
    const double* v = vectorArg(a, n, what);
    /* The + 1 keeps the allocation above zero bytes for an empty list. */
    fmi2ValueReference* vr = (fmi2ValueReference*)mxMalloc((*n + 1) * sizeof(fmi2ValueReference));
    size_t i;
    for (i = 0; i < *n; ++i) {
        /* The negated range test also rejects NaN. The cast runs only after it passes, and the
           round trip rejects fractions: 3.5 becomes 3, which differs from 3.5. */
        if (!(v[i] >= 0 && v[i] <= 4294967295.0) || v[i] != (double)(fmi2ValueReference)v[i])
            fail("vtfmu:gateway", "vtfmu_gateway: a value reference is not a whole number in 0 .. 2^32-1");
        vr[i] = (fmi2ValueReference)v[i];
    }
    return vr;
}

static int typeArg(const mxArray* a) {
    char* t = textArg(a, "the type");
    const int type = strcmp(t, "r") == 0 ? kReal : strcmp(t, "i") == 0 ? kInteger
                   : strcmp(t, "b") == 0 ? kBoolean : strcmp(t, "s") == 0 ? kString : -1;
    mxFree(t);
    if (type < 0) fail("vtfmu:gateway", "vtfmu_gateway: the type must be 'r', 'i', 'b' or 's'");
    return type;
}

/* ---- libraries -------------------------------------------------------------- */

static void* symbol(Library* lib, const char* name) {
#ifdef _WIN32
    return (void*)GetProcAddress((HMODULE)lib->handle, name);
#else
    return dlsym(lib->handle, name);
#endif
}

/* Returns the existing id when the same path text was loaded before. The comparison is textual, so
   two spellings of one file give two records. */
static double loadLibrary(const char* path) {
    Library* lib;
    Library** grown;
    size_t i;
    char text[2048];
    /* Filled with the 16 required entry points below, with room for 18. */
    struct {
        const char* name;
        void** slot;
    } needed[18];
    size_t count = 0;
    for (i = 0; i < libraryCount; ++i)
        if (strcmp(libraries[i]->path, path) == 0) return (double)(i + 1);
    lib = (Library*)calloc(1, sizeof(Library));
    if (lib == NULL) {
        fail("vtfmu:load", "out of memory");
        return 0; /* not reached */
    }
#ifdef _WIN32
    {
        /* The FMU's folder first for the DLLs it depends on. */
        const int wn = MultiByteToWideChar(CP_UTF8, 0, path, -1, NULL, 0);
        /* With length -1, wn counts the terminator too. wn is 0 when the path is not valid UTF-8. */
        wchar_t* wide = (wchar_t*)mxMalloc((size_t)(wn > 0 ? wn : 1) * sizeof(wchar_t));
        if (wn > 0) MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, wn);
        /* The altered search path looks for dependencies from the DLL's own folder only when path
           is absolute, which is why 'load' takes a full path. */
        lib->handle = wn > 0 ? (void*)LoadLibraryExW(wide, NULL, LOAD_WITH_ALTERED_SEARCH_PATH) : NULL;
        if (lib->handle == NULL) {
            free(lib);
            snprintf(text, sizeof text, "cannot load the FMU's binary %s (Windows error %lu)", path,
                     (unsigned long)GetLastError());
            fail("vtfmu:load", text);
            return 0; /* not reached: fail() raises the error */
        }
    }
#else
    /* Local symbols: two FMUs export the same fmi2 names. */
    lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib->handle == NULL) {
        /* dlerror's text is read at once, because the next dl call may replace it. */
        const char* why = dlerror();
        free(lib);
        snprintf(text, sizeof text, "cannot load the FMU's binary: %s", why != NULL ? why : path);
        fail("vtfmu:load", text);
        return 0; /* not reached: fail() raises the error */
    }
#endif
/* Appends a name and the address of the field it fills, and counts the entry. */
#define VTFMU_NEED(field, text)                 \
    needed[count].name = text;                  \
    needed[count].slot = (void**)&lib->field;   \
    ++count
    VTFMU_NEED(instantiate, "fmi2Instantiate");
    VTFMU_NEED(freeInstance, "fmi2FreeInstance");
    VTFMU_NEED(setDebugLogging, "fmi2SetDebugLogging");
    VTFMU_NEED(setupExperiment, "fmi2SetupExperiment");
    VTFMU_NEED(enterInitializationMode, "fmi2EnterInitializationMode");
    VTFMU_NEED(exitInitializationMode, "fmi2ExitInitializationMode");
    VTFMU_NEED(terminate, "fmi2Terminate");
    VTFMU_NEED(getReal, "fmi2GetReal");
    VTFMU_NEED(getInteger, "fmi2GetInteger");
    VTFMU_NEED(getBoolean, "fmi2GetBoolean");
    VTFMU_NEED(getString, "fmi2GetString");
    VTFMU_NEED(setReal, "fmi2SetReal");
    VTFMU_NEED(setInteger, "fmi2SetInteger");
    VTFMU_NEED(setBoolean, "fmi2SetBoolean");
    VTFMU_NEED(setString, "fmi2SetString");
    VTFMU_NEED(doStep, "fmi2DoStep");
#undef VTFMU_NEED
    for (i = 0; i < count; ++i) {
        /* Object and function pointers share a representation on every
         * platform that loads shared libraries; copied, not cast. */
        void* address = symbol(lib, needed[i].name);
        if (address == NULL) {
            snprintf(text, sizeof text, "the FMU's binary %s does not export %s", path, needed[i].name);
            /* Kept loaded: unloading code that may have started threads is unsafe. */
            free(lib);
            fail("vtfmu:load", text);
            return 0; /* not reached: fail() raises the error */
        }
        /* The handle stays open if any later symbol is missing. */
        memcpy(needed[i].slot, &address, sizeof address);
    }
    {
        /* Optional here: no run calls them. */
        void* address = symbol(lib, "fmi2GetBooleanStatus");
        memcpy(&lib->getBooleanStatus, &address, sizeof address);
        address = symbol(lib, "fmi2Reset");
        memcpy(&lib->reset, &address, sizeof address);
    }
    lib->path = copyText(path);
    /* When either allocation fails, the record is freed but its handle stays open. */
    grown = (Library**)realloc(libraries, (libraryCount + 1) * sizeof(Library*));
    if (lib->path == NULL || grown == NULL) {
        free(lib->path);
        free(lib);
        fail("vtfmu:load", "out of memory");
        return 0; /* not reached: fail() raises the error */
    }
    libraries = grown;
    libraries[libraryCount++] = lib;
    /* The new count, which is the record's index plus one. */
    return (double)libraryCount;
}

static Library* libraryArg(const mxArray* a) {
    const double id = scalarArg(a, "the library");
    /* The id must be a whole number in 1 .. libraryCount; since no record is ever removed, each id
       stays valid. */
    if (!(id >= 1 && id <= (double)libraryCount) || id != (double)(size_t)id)
        fail("vtfmu:gateway", "vtfmu_gateway: no such library");
    return libraries[(size_t)id - 1];
}

/* ---- instances -------------------------------------------------------------- */

static void freeGroups(Instance* inst) {
    int t;
    for (t = 0; t < kTypes; ++t) {
        free(inst->in[t].vr);
        free(inst->in[t].slot);
        free(inst->rec[t].vr);
        free(inst->rec[t].slot);
    }
    /* Zeroed so that makeGroups finds vr NULL and n at 0 and starts each group afresh. */
    memset(inst->in, 0, sizeof inst->in);
    memset(inst->rec, 0, sizeof inst->rec);
    inst->inCount = inst->recCount = 0;
}

static void destroy(Instance* inst) {
    /* After fmi2Fatal no function of that binary may be called, so the component is dropped
       without fmi2FreeInstance. */
    if (inst->component != NULL && !inst->lib->fatal) inst->lib->freeInstance(inst->component);
    inst->component = NULL;
    dropLog(inst);
    free(inst->log);
    freeGroups(inst);
    free(inst->name);
    free(inst);
}

/* Ids come exactly from nextId, so == works on the doubles. (size_t)-1 means not found. */
static size_t indexOf(double id) {
    size_t i;
    for (i = 0; i < instanceCount; ++i)
        if (instances[i]->id == id) return i;
    return (size_t)-1;
}

static Instance* instanceArg(const mxArray* a) {
    const size_t i = indexOf(scalarArg(a, "the instance"));
    if (i == (size_t)-1) fail("vtfmu:gateway", "vtfmu_gateway: no such instance (it was freed)");
    /* The fatal flag belongs to the library, so one fatal answer blocks every instance of that
       binary. */
    if (instances[i]->lib->fatal)
        fail("vtfmu:fatal", "the FMU reported a fatal error earlier; none of its instances may be called again");
    return instances[i];
}

static void removeInstance(size_t i) {
    Instance* inst = instances[i];
    /* The entry leaves the array before destroy runs, and the ids after it move down one place
       without changing order. */
    memmove(&instances[i], &instances[i + 1], (instanceCount - i - 1) * sizeof(Instance*));
    --instanceCount;
    destroy(inst);
}

/* Removing from the end means memmove moves nothing. */
static void freeEverything(void) {
    while (instanceCount > 0) removeInstance(instanceCount - 1);
}

/* Every FMI call ends here: a status below error passes (the log shown),
 * anything else raises the error with the FMU's messages. */
static void check(Instance* inst, fmi2Status status, const char* call, const char* id) {
    char what[200];
    char* text;
    /* Only fmi2OK and fmi2Warning pass. fmi2Discard, fmi2Error, fmi2Fatal and fmi2Pending all
       raise. */
    if (status == fmi2OK || status == fmi2Warning) {
        showLog(inst);
        dropLog(inst);
        return;
    }
    /* Set before fail, which does not return, so later calls see the flag. */
    if (status == fmi2Fatal) inst->lib->fatal = 1;
    snprintf(what, sizeof what, "%s answered fmi2%s", call, statusName(status));
    text = errorText(inst, what);
    /* errorText has already copied the lines into mxMalloc memory, so they can be freed before
       raising. */
    dropLog(inst);
    fail(status == fmi2Fatal ? "vtfmu:fatal" : id, text);
}

/* Clears lines left by earlier calls or other threads, so an error reports only this call's lines. */
static void begin(Instance* inst) { dropLog(inst); }

static double instantiate(Library* lib, const char* name, const char* guid, const char* resources, int loggingOn) {
    Instance* inst;
    Instance** grown;
    char* text;
    if (lib->fatal) fail("vtfmu:fatal", "the FMU reported a fatal error earlier; it cannot be instantiated again");
    inst = (Instance*)calloc(1, sizeof(Instance));
    /* The array grows before the FMU is called, so storing the new instance after a successful
       fmi2Instantiate cannot fail. */
    grown = (Instance**)realloc(instances, (instanceCount + 1) * sizeof(Instance*));
    if (inst == NULL || grown == NULL) {
        free(inst);
        fail("vtfmu:instantiate", "out of memory");
    }
    instances = grown;
    inst->lib = lib;
    inst->name = copyText(name);
    if (inst->name == NULL) {
        free(inst);
        fail("vtfmu:instantiate", "out of memory");
    }
    inst->callbacks.logger = fmuLogger;
    /* calloc returns zeroed memory, as FMUs expect of allocateMemory. */
    inst->callbacks.allocateMemory = calloc;
    inst->callbacks.freeMemory = free;
    /* NULL because this host never makes asynchronous steps. */
    inst->callbacks.stepFinished = NULL;
    /* fmuLogger gets the instance back through this pointer. */
    inst->callbacks.componentEnvironment = inst;
    /* visible is 0: no user interaction is asked of the FMU. */
    inst->component = lib->instantiate(name, fmi2CoSimulation, guid, resources, &inst->callbacks, 0,
                                       loggingOn ? 1 : 0);
    if (inst->component == NULL) {
        /* The text is built before destroy frees the name and the log; because it is in mxMalloc
           memory, it survives destroy. */
        text = errorText(inst, "fmi2Instantiate failed");
        destroy(inst);
        fail("vtfmu:instantiate", text);
    }
    /* An id is assigned only on success, so a failed attempt uses none. */
    inst->id = nextId++;
    instances[instanceCount++] = inst;
    showLog(inst);
    dropLog(inst);
    return inst->id;
}

static void setValues(Instance* inst, int type, const fmi2ValueReference* vr, size_t n, const mxArray* values) {
    fmi2Status status = fmi2OK;
    size_t i;
    if (type == kString) {
        fmi2String* texts;
        if (!mxIsCell(values) || mxGetNumberOfElements(values) != n)
            fail("vtfmu:gateway", "vtfmu_gateway: String values come as a cell array, one text per reference");
        /* The + 1 avoids a zero-byte allocation for an empty list. The texts come from textArg and
           are reclaimed when the MEX call ends. */
        texts = (fmi2String*)mxMalloc((n + 1) * sizeof(fmi2String));
        for (i = 0; i < n; ++i) texts[i] = textArg(mxGetCell(values, i), "a String value");
        begin(inst);
        status = inst->lib->setString(inst->component, vr, n, texts);
        check(inst, status, "fmi2SetString", "vtfmu:set");
        return;
    } else {
        size_t m;
        const double* v = vectorArg(values, &m, "the values");
        if (m != n) fail("vtfmu:gateway", "vtfmu_gateway: as many values as value references are needed");
        begin(inst);
        if (type == kReal) {
            status = inst->lib->setReal(inst->component, vr, n, v);
            check(inst, status, "fmi2SetReal", "vtfmu:set");
        } else if (type == kInteger) {
            fmi2Integer* iv = (fmi2Integer*)mxMalloc((n + 1) * sizeof(fmi2Integer));
            /* The double is converted toward zero, so 2.7 becomes 2 and -2.7 becomes -2. */
            for (i = 0; i < n; ++i) iv[i] = (fmi2Integer)v[i];
            status = inst->lib->setInteger(inst->component, vr, n, iv);
            check(inst, status, "fmi2SetInteger", "vtfmu:set");
        } else {
            fmi2Boolean* bv = (fmi2Boolean*)mxMalloc((n + 1) * sizeof(fmi2Boolean));
            /* Any nonzero value, NaN included, becomes fmi2True, because NaN != 0 holds. */
            for (i = 0; i < n; ++i) bv[i] = v[i] != 0 ? 1 : 0;
            status = inst->lib->setBoolean(inst->component, vr, n, bv);
            check(inst, status, "fmi2SetBoolean", "vtfmu:set");
        }
    }
}

/* Reads n values of one type into out[slot[k]] (numbers) or texts. */
static void getValues(Instance* inst, int type, const fmi2ValueReference* vr, size_t n, const size_t* slot,
                      double* out, mxArray* texts) {
    size_t i;
    /* An empty group calls nothing in the FMU and leaves out untouched. */
    if (n == 0) return;
    begin(inst);
    if (type == kReal) {
        fmi2Real* v = (fmi2Real*)mxMalloc(n * sizeof(fmi2Real));
        check(inst, inst->lib->getReal(inst->component, vr, n, v), "fmi2GetReal", "vtfmu:get");
        /* A NULL slot means direct order, which is how 'get' calls it. */
        for (i = 0; i < n; ++i) out[slot != NULL ? slot[i] : i] = v[i];
        mxFree(v);
    } else if (type == kInteger) {
        fmi2Integer* v = (fmi2Integer*)mxMalloc(n * sizeof(fmi2Integer));
        check(inst, inst->lib->getInteger(inst->component, vr, n, v), "fmi2GetInteger", "vtfmu:get");
        for (i = 0; i < n; ++i) out[slot != NULL ? slot[i] : i] = v[i];
        mxFree(v);
    } else if (type == kBoolean) {
        fmi2Boolean* v = (fmi2Boolean*)mxMalloc(n * sizeof(fmi2Boolean));
        check(inst, inst->lib->getBoolean(inst->component, vr, n, v), "fmi2GetBoolean", "vtfmu:get");
        for (i = 0; i < n; ++i) out[slot != NULL ? slot[i] : i] = v[i] ? 1 : 0;
        mxFree(v);
    } else {
        fmi2String* v = (fmi2String*)mxMalloc(n * sizeof(fmi2String));
        /* Entries start as NULL, so any that the FMU leaves unset become empty texts. */
        for (i = 0; i < n; ++i) v[i] = NULL;
        check(inst, inst->lib->getString(inst->component, vr, n, v), "fmi2GetString", "vtfmu:get");
        /* Copied at once: the FMU owns these texts only until its next call. */
        for (i = 0; i < n; ++i) {
            const size_t at = slot != NULL ? slot[i] : i;
            mxSetCell(texts, at, mxCreateString(v[i] != NULL ? v[i] : ""));
            /* In a numeric row, a text's place holds NaN. */
            if (out != NULL) out[at] = mxGetNaN();
        }
        mxFree(v);
    }
}

/* A group per type from parallel arrays of type letters and references. */
static void makeGroups(Group* groups, size_t* count, const mxArray* types, const mxArray* refs) {
    char* t = textArg(types, "the types");
    size_t n, i;
    fmi2ValueReference* vr = referencesArg(refs, &n, "the value references");
    /* One type letter per reference; "rrb" with three references makes two real inputs and one
       boolean. */
    if (strlen(t) != n) fail("vtfmu:gateway", "vtfmu_gateway: one type letter per value reference");
    for (i = 0; i < n; ++i) {
        const int type = t[i] == 'r' ? kReal : t[i] == 'i' ? kInteger : t[i] == 'b' ? kBoolean : t[i] == 's' ? kString : -1;
        Group* g;
        if (type < 0) fail("vtfmu:gateway", "vtfmu_gateway: the types must be 'r', 'i', 'b' or 's'");
        g = &groups[type];
        if (g->vr == NULL) {
            /* On first use of a type, the group gets room for all n references, so any split of
               the list among the four types fits. */
            g->vr = (fmi2ValueReference*)malloc(n * sizeof(fmi2ValueReference));
            g->slot = (size_t*)malloc(n * sizeof(size_t));
            if (g->vr == NULL || g->slot == NULL) fail("vtfmu:gateway", "out of memory");
        }
        g->vr[g->n] = vr[i];
        g->slot[g->n] = i;
        /* The slot is the reference's position in the list given to 'plan'; for "rir", the integer
           goes to slot 1. */
        ++g->n;
    }
    *count = n;
}

/* The planned row: numbers (NaN for texts) and, when asked, the texts. */
static void readRow(Instance* inst, int wanted, int nlhs, mxArray* plhs[]) {
    int type;
    double* row;
    /* The texts cell has recCount columns when a String is recorded or a second output is asked
       for, and none otherwise. */
    mxArray* texts = mxCreateCellMatrix(1, inst->rec[kString].n > 0 || nlhs > 1 ? inst->recCount : 0);
    /* When no row is wanted, the result is 1x0 and nothing is read from the FMU. */
    plhs[0] = mxCreateDoubleMatrix(1, wanted ? inst->recCount : 0, mxREAL);
    row = mxGetPr(plhs[0]);
    if (wanted)
        for (type = 0; type < kTypes; ++type)
            getValues(inst, type, inst->rec[type].vr, inst->rec[type].n, inst->rec[type].slot, row, texts);
    if (nlhs > 1) plhs[1] = texts;
    else mxDestroyArray(texts);
}

/* One step of one instance: its planned inputs (in[slot * stride]) set,
 * then fmi2DoStep. Answers 0 when the FMU asked to end the simulation.
 * scratch holds inCount values of the widest type. */
static int stepOne(Instance* inst, double t, double h, const double* in, size_t stride, void* scratch) {
    /* scratch is reused for each type, because each set call finishes with it before the next type
       is written. */
    size_t k;
    fmi2Status status;
    const Group* g = &inst->in[kReal];
    if (g->n > 0) {
        fmi2Real* v = (fmi2Real*)scratch;
        /* in[slot * stride]: for 'step', stride is 1 over a plain vector. For 'run', in points at
           row k - 1 of a column-major steps x inCount matrix, so with steps 10, k 4 and slot 2 the
           value is series[3 + 20], element (4, 3). */
        for (k = 0; k < g->n; ++k) v[k] = in[g->slot[k] * stride];
        begin(inst);
        check(inst, inst->lib->setReal(inst->component, g->vr, g->n, v), "fmi2SetReal", "vtfmu:set");
    }
    g = &inst->in[kInteger];
    if (g->n > 0) {
        fmi2Integer* v = (fmi2Integer*)scratch;
        for (k = 0; k < g->n; ++k) v[k] = (fmi2Integer)in[g->slot[k] * stride];
        begin(inst);
        check(inst, inst->lib->setInteger(inst->component, g->vr, g->n, v), "fmi2SetInteger", "vtfmu:set");
    }
    g = &inst->in[kBoolean];
    if (g->n > 0) {
        fmi2Boolean* v = (fmi2Boolean*)scratch;
        for (k = 0; k < g->n; ++k) v[k] = in[g->slot[k] * stride] != 0 ? 1 : 0;
        begin(inst);
        check(inst, inst->lib->setBoolean(inst->component, g->vr, g->n, v), "fmi2SetBoolean", "vtfmu:set");
    }
    begin(inst);
    /* The last argument is true because this host never sets an earlier state. */
    status = inst->lib->doStep(inst->component, t, h, 1);
    /* fmi2Discard together with a true fmi2Terminated status is the FMU ending the run. Without
       fmi2GetBooleanStatus, fmi2Discard raises vtfmu:step. */
    if (status == fmi2Discard && inst->lib->getBooleanStatus != NULL) {
        fmi2Boolean terminated = 0;
        /* Any answer other than fmi2OK counts as not terminated. */
        if (inst->lib->getBooleanStatus(inst->component, fmi2Terminated, &terminated) == fmi2OK && terminated) {
            /* The FMU asked to end the simulation here: not an error. */
            showLog(inst);
            dropLog(inst);
            return 0;
        }
    }
    check(inst, status, "fmi2DoStep", "vtfmu:step");
    return 1;
}

static void step(Instance* inst, int nlhs, mxArray* plhs[], double t, double h, const mxArray* inValues, int wantRow) {
    size_t n;
    const double* in = vectorArg(inValues, &n, "the input values");
    /* (n + 1) doubles hold inCount values of any of the three numeric types. If the length check
       below fails, the memory is reclaimed with the call. */
    void* scratch = mxMalloc((n + 1) * sizeof(double));
    if (n != inst->inCount) fail("vtfmu:gateway", "vtfmu_gateway: one value per planned input is needed");
    /* 1 while the instance goes on, 0 when the FMU asked to end the simulation. */
    plhs[0] = mxCreateDoubleScalar(stepOne(inst, t, h, in, 1, scratch));
    /* A row is read only when the caller asks for more than one output. */
    if (nlhs > 1) readRow(inst, wantRow, nlhs - 1, plhs + 1);
}

static double seconds(void) {
#ifdef _WIN32
    /* GetTickCount64 counts milliseconds since boot, which is fine enough for a budget in seconds. */
    return (double)GetTickCount64() / 1000.0;
#else
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
#endif
}

/* [done, going, rows, texts] = run(ids, times, k0, series, isRow, budget):
 * steps k0, k0+1, ... (1-based; step k goes from times(k) to times(k+1)),
 * every instance in turn at each step, until the last step, an FMU asking
 * to end, or `budget` seconds of wall time have passed (at least one step):
 * control goes back to the interpreter that often, so that Ctrl+C stops a
 * run between two steps. series{i}(k, :) are instance i's planned inputs
 * for step k; a row is read after step k where isRow(k+1). rows is
 * m x nRecorded x nInstances (texts likewise, when a String is recorded).
 * When an instance ends, the others' row at that point is read anyway and
 * the ended instance's is NaN: it has no state at that time. */
static void run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    /* widest starts at 1, so scratch is never zero bytes even when no instance has inputs. */
    size_t n, i, c, points, steps, k, first, rowCount = 0, rowCapacity = 0, nRec = 0, widest = 1;
    const double* ids;
    const double* times;
    Instance** inst;
    const double** series;
    const mxLogical* rowFlags = NULL;
    const double* rowNumbers = NULL;
    double* rowsBuffer = NULL;
    mxArray** textBuffer = NULL;
    double* goingOut;
    int withTexts = 0, ended = 0;
    double budget, deadline;
    void* scratch;
    needArgs(nrhs, 7, "run");
    ids = vectorArg(prhs[1], &n, "the instances");
    times = vectorArg(prhs[2], &points, "the times");
    /* Fewer than two time points leave no step to make. */
    if (n == 0 || points < 2) fail("vtfmu:gateway", "vtfmu_gateway('run'): no instances or no steps");
    steps = points - 1;
    {
        const double k0 = scalarArg(prhs[3], "the first step");
        /* k0 must be a whole number in 1 .. steps; each batch resumes at the step after the last
           one done. */
        if (!(k0 >= 1 && k0 <= (double)steps) || k0 != (double)(size_t)k0)
            fail("vtfmu:gateway", "vtfmu_gateway('run'): the first step lies outside the run");
        first = (size_t)k0;
    }
    budget = scalarArg(prhs[6], "the time budget");
    if (!mxIsCell(prhs[4]) || mxGetNumberOfElements(prhs[4]) != n)
        fail("vtfmu:gateway", "vtfmu_gateway('run'): one input series per instance");
    /* One flag per time point: flag k + 1 (1-based) asks for a row at the end of step k. */
    if (mxGetNumberOfElements(prhs[5]) != points || !(mxIsLogical(prhs[5]) || mxIsDouble(prhs[5])))
        fail("vtfmu:gateway", "vtfmu_gateway('run'): one row flag per point");
    if (mxIsLogical(prhs[5])) rowFlags = mxGetLogicals(prhs[5]);
    else rowNumbers = mxGetPr(prhs[5]);

    inst = (Instance**)mxMalloc(n * sizeof(Instance*));
    series = (const double**)mxMalloc(n * sizeof(double*));
    for (i = 0; i < n; ++i) {
        const mxArray* s = mxGetCell(prhs[4], i);
        const size_t at = indexOf(ids[i]);
        if (at == (size_t)-1) fail("vtfmu:gateway", "vtfmu_gateway: no such instance (it was freed)");
        inst[i] = instances[at];
        if (inst[i]->lib->fatal)
            fail("vtfmu:fatal", "the FMU reported a fatal error earlier; none of its instances may be called again");
        /* The first instance sets the row width, and every other must match, because rows of all
           instances share one buffer layout. */
        if (i == 0) nRec = inst[i]->recCount;
        if (inst[i]->recCount != nRec) fail("vtfmu:gateway", "vtfmu_gateway('run'): the instances record differently");
        if (inst[i]->rec[kString].n > 0) withTexts = 1;
        if (inst[i]->inCount > widest) widest = inst[i]->inCount;
        if (inst[i]->inCount > 0) {
            /* steps rows, one per step, and one column per planned input. */
            if (s == NULL || !mxIsDouble(s) || mxIsComplex(s) || mxGetM(s) != steps || mxGetN(s) != inst[i]->inCount)
                fail("vtfmu:gateway", "vtfmu_gateway('run'): a series needs one row per step, one column per input");
            series[i] = mxGetPr(s);
        } else {
            series[i] = NULL;
        }
    }
    /* Eight bytes per value hold a double, an int or an int-sized boolean. */
    scratch = mxMalloc(widest * sizeof(double));
    goingOut = (double*)mxMalloc(n * sizeof(double));
    for (i = 0; i < n; ++i) goingOut[i] = 1;

    /* The deadline is checked only after a step, so even a budget of 0 makes one step. */
    deadline = seconds() + budget;
    for (k = first; k <= steps && !ended; ++k) {
        /* times is 0-based here: step k spans times[k - 1] to times[k]. For times [0 0.1 0.2] and
           k 2, t is 0.1 and h is 0.1. */
        const double t = times[k - 1];
        const double h = times[k] - t;
        const int wantRow = rowFlags != NULL ? rowFlags[k] != 0 : rowNumbers[k] != 0;
        int rowHere = wantRow;
        /* All instances step even after one ends, so every instance reaches the same time and the
           loop stops after this step. */
        for (i = 0; i < n; ++i) {
            if (!stepOne(inst[i], t, h, series[i] != NULL ? series[i] + (k - 1) : NULL, steps, scratch)) {
                goingOut[i] = 0;
                ended = 1;
            }
        }
        /* A run that ends here keeps its last state, on the grid or not. */
        if (ended) rowHere = 1;
        if (rowHere) {
            if (rowCount == rowCapacity) {
                /* The size comes from the old capacity doubled, 64 rows at first and twice the old
                   count after that, which equals the new rowCapacity. The + 1 byte keeps the
                   allocation nonzero when n * nRec is 0. */
                const size_t cells = 2 * (rowCapacity == 0 ? 32 : rowCapacity) * n * nRec;
                rowCapacity = rowCapacity == 0 ? 64 : 2 * rowCapacity;
                rowsBuffer = (double*)(rowsBuffer == NULL ? mxMalloc(cells * sizeof(double) + 1)
                                                          : mxRealloc(rowsBuffer, cells * sizeof(double) + 1));
                if (withTexts)
                    textBuffer = (mxArray**)(textBuffer == NULL ? mxMalloc(cells * sizeof(mxArray*) + 1)
                                                                : mxRealloc(textBuffer, cells * sizeof(mxArray*) + 1));
            }
            for (i = 0; i < n; ++i) {
                /* The buffer is laid out as [row][instance][column], nRec values for each instance
                   in each row. */
                double* row = rowsBuffer + (rowCount * n + i) * nRec;
                int type;
                /* Text slots start as NULL, so non-String columns are skipped when the output is
                   filled. */
                if (withTexts) memset(textBuffer + (rowCount * n + i) * nRec, 0, nRec * sizeof(mxArray*));
                /* Only an instance that ended in this step is marked here, because the loop stops
                   after it. */
                if (goingOut[i] == 0) {
                    for (c = 0; c < nRec; ++c) row[c] = mxGetNaN();
                    continue;
                }
                for (type = 0; type < kTypes; ++type) {
                    const Group* g = &inst[i]->rec[type];
                    size_t m;
                    if (g->n == 0) continue;
                    if (type != kString) {
                        getValues(inst[i], type, g->vr, g->n, g->slot, row, NULL);
                        continue;
                    }
                    {
                        /* Texts through a small cell, then kept by pointer. */
                        mxArray* cell = mxCreateCellMatrix(1, nRec);
                        getValues(inst[i], type, g->vr, g->n, g->slot, row, cell);
                        for (m = 0; m < g->n; ++m) {
                            mxArray* text = mxGetCell(cell, g->slot[m]);
                            textBuffer[(rowCount * n + i) * nRec + g->slot[m]] = mxDuplicateArray(text);
                        }
                        mxDestroyArray(cell);
                    }
                }
            }
            ++rowCount;
        }
        /* ++k before break counts this step, just as the for loop's own ++k does. With first 3 and
           the deadline passed after step 3, done is 1. */
        if (seconds() >= deadline) {
            ++k;
            break;
        }
    }

    /* done counts the steps taken in this call; after a normal end k is steps + 1. */
    plhs[0] = mxCreateDoubleScalar((double)(k - first));
    if (nlhs > 1) {
        plhs[1] = mxCreateDoubleMatrix(1, n, mxREAL);
        memcpy(mxGetPr(plhs[1]), goingOut, n * sizeof(double));
    }
    if (nlhs > 2) {
        /* rows(r, c, i), column-major, from the buffer's [r][i][c]. */
        mwSize dims[3];
        double* out;
        size_t r;
        dims[0] = rowCount;
        dims[1] = nRec;
        dims[2] = n;
        plhs[2] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
        out = mxGetPr(plhs[2]);
        for (r = 0; r < rowCount; ++r)
            for (i = 0; i < n; ++i)
                for (c = 0; c < nRec; ++c) out[r + c * rowCount + i * rowCount * nRec] = rowsBuffer[(r * n + i) * nRec + c];
        if (nlhs > 3) {
            mwSize textDims[3];
            /* With no String recorded, the cell is 0 x nRec x n. */
            textDims[0] = withTexts ? rowCount : 0;
            textDims[1] = nRec;
            textDims[2] = n;
            plhs[3] = mxCreateCellArray(3, textDims);
            if (withTexts)
                for (r = 0; r < rowCount; ++r)
                    for (i = 0; i < n; ++i)
                        for (c = 0; c < nRec; ++c) {
                            mxArray* text = textBuffer[(r * n + i) * nRec + c];
                            /* mxSetCell hands the duplicate to the output cell; a NULL slot stays
                               an empty cell. */
                            if (text != NULL) mxSetCell(plhs[3], r + c * rowCount + i * rowCount * nRec, text);
                        }
        }
    }
}

/* Frees every instance but leaves all libraries loaded. */
static void atExit(void) { freeEverything(); }

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    char* command;
    /* mexAtExit runs the handler when the MEX file is cleared; it is registered once per load. */
    if (!exitRegistered) {
        mexAtExit(atExit);
        exitRegistered = 1;
    }
    if (nrhs < 1) fail("vtfmu:gateway", "vtfmu_gateway: a command is needed");
    command = textArg(prhs[0], "the command");

    if (strcmp(command, "load") == 0) {
        char* path;
        needArgs(nrhs, 2, command);
        path = textArg(prhs[1], "the binary's path");
        /* The id is reused when the same path text comes again. */
        plhs[0] = mxCreateDoubleScalar(loadLibrary(path));
    } else if (strcmp(command, "instantiate") == 0) {
        Library* lib;
        char *name, *guid, *resources;
        needArgs(nrhs, 6, command);
        lib = libraryArg(prhs[1]);
        name = textArg(prhs[2], "the instance name");
        guid = textArg(prhs[3], "the GUID");
        resources = textArg(prhs[4], "the resource location");
        /* Any nonzero loggingOn turns on the FMU's debug logging from the start. */
        plhs[0] = mxCreateDoubleScalar(instantiate(lib, name, guid, resources, scalarArg(prhs[5], "loggingOn") != 0));
    } else if (strcmp(command, "debugLogging") == 0) {
        Instance* inst;
        size_t n, i;
        fmi2String* categories;
        needArgs(nrhs, 4, command);
        inst = instanceArg(prhs[1]);
        if (!mxIsCell(prhs[3])) fail("vtfmu:gateway", "vtfmu_gateway: the categories come as a cell array");
        n = mxGetNumberOfElements(prhs[3]);
        /* The + 1 keeps an empty category list a valid allocation. */
        categories = (fmi2String*)mxMalloc((n + 1) * sizeof(fmi2String));
        for (i = 0; i < n; ++i) categories[i] = textArg(mxGetCell(prhs[3], i), "a log category");
        begin(inst);
        check(inst, inst->lib->setDebugLogging(inst->component, scalarArg(prhs[2], "on") != 0, n, categories),
              "fmi2SetDebugLogging", "vtfmu:logging");
    } else if (strcmp(command, "setup") == 0) {
        Instance* inst;
        needArgs(nrhs, 7, command);
        inst = instanceArg(prhs[1]);
        begin(inst);
        /* All arguments are read before the FMU is called, so a bad one raises with the FMU
           untouched. */
        check(inst,
              inst->lib->setupExperiment(inst->component, scalarArg(prhs[2], "toleranceDefined") != 0,
                                         scalarArg(prhs[3], "tolerance"), scalarArg(prhs[4], "startTime"),
                                         scalarArg(prhs[5], "stopTimeDefined") != 0, scalarArg(prhs[6], "stopTime")),
              "fmi2SetupExperiment", "vtfmu:setup");
    } else if (strcmp(command, "enterInit") == 0 || strcmp(command, "exitInit") == 0 ||
               strcmp(command, "terminate") == 0 || strcmp(command, "reset") == 0) {
        Instance* inst;
        needArgs(nrhs, 2, command);
        inst = instanceArg(prhs[1]);
        begin(inst);
        if (strcmp(command, "enterInit") == 0)
            check(inst, inst->lib->enterInitializationMode(inst->component), "fmi2EnterInitializationMode",
                  "vtfmu:initialize");
        else if (strcmp(command, "exitInit") == 0)
            check(inst, inst->lib->exitInitializationMode(inst->component), "fmi2ExitInitializationMode",
                  "vtfmu:initialize");
        else if (strcmp(command, "terminate") == 0)
            check(inst, inst->lib->terminate(inst->component), "fmi2Terminate", "vtfmu:terminate");
        else if (inst->lib->reset == NULL)
            fail("vtfmu:reset", "the FMU's binary does not export fmi2Reset");
        else
            check(inst, inst->lib->reset(inst->component), "fmi2Reset", "vtfmu:reset");
    } else if (strcmp(command, "set") == 0) {
        Instance* inst;
        int type;
        size_t n;
        fmi2ValueReference* vr;
        needArgs(nrhs, 5, command);
        inst = instanceArg(prhs[1]);
        type = typeArg(prhs[2]);
        vr = referencesArg(prhs[3], &n, "the value references");
        setValues(inst, type, vr, n, prhs[4]);
    } else if (strcmp(command, "get") == 0) {
        Instance* inst;
        int type;
        size_t n;
        fmi2ValueReference* vr;
        needArgs(nrhs, 4, command);
        inst = instanceArg(prhs[1]);
        type = typeArg(prhs[2]);
        vr = referencesArg(prhs[3], &n, "the value references");
        if (type == kString) {
            plhs[0] = mxCreateCellMatrix(n, 1);
            getValues(inst, type, vr, n, NULL, NULL, plhs[0]);
        } else {
            plhs[0] = mxCreateDoubleMatrix(n, 1, mxREAL);
            getValues(inst, type, vr, n, NULL, mxGetPr(plhs[0]), NULL);
        }
    } else if (strcmp(command, "plan") == 0) {
        Instance* inst;
        needArgs(nrhs, 6, command);
        inst = instanceArg(prhs[1]);
        /* The old plan goes first. If makeGroups raises midway, the plan stays partly built until
           the next 'plan'. */
        freeGroups(inst);
        makeGroups(inst->in, &inst->inCount, prhs[2], prhs[3]);
        makeGroups(inst->rec, &inst->recCount, prhs[4], prhs[5]);
        /* Refused because stepOne sets only real, integer and boolean inputs. */
        if (inst->in[kString].n > 0) {
            freeGroups(inst);
            fail("vtfmu:gateway", "vtfmu_gateway: String inputs cannot change during a run");
        }
    } else if (strcmp(command, "step") == 0) {
        Instance* inst;
        needArgs(nrhs, 6, command);
        inst = instanceArg(prhs[1]);
        step(inst, nlhs, plhs, scalarArg(prhs[2], "the time"), scalarArg(prhs[3], "the step size"), prhs[4],
             scalarArg(prhs[5], "wantRow") != 0);
    } else if (strcmp(command, "run") == 0) {
        run(nlhs, plhs, nrhs, prhs);
    } else if (strcmp(command, "row") == 0) {
        needArgs(nrhs, 2, command);
        readRow(instanceArg(prhs[1]), 1, nlhs, plhs);
    } else if (strcmp(command, "free") == 0) {
        size_t i;
        needArgs(nrhs, 2, command);
        i = indexOf(scalarArg(prhs[1], "the instance"));
        /* An unknown id is ignored, so freeing twice, as onCleanup may, raises no error. */
        if (i != (size_t)-1) removeInstance(i);
    } else if (strcmp(command, "freeAll") == 0) {
        freeEverything();
    } else if (strcmp(command, "live") == 0) {
        size_t i;
        plhs[0] = mxCreateDoubleMatrix(1, instanceCount, mxREAL);
        /* Ids in creation order, which is also ascending. */
        for (i = 0; i < instanceCount; ++i) mxGetPr(plhs[0])[i] = instances[i]->id;
    } else {
        fail("vtfmu:gateway", "vtfmu_gateway: unknown command");
    }
}
