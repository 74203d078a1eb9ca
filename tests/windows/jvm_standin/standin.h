/* Internals shared by the stand-in's VM core (standin_vm.c) and its class
 * model (standin_classes.c). Everything runs under one process-wide lock,
 * taken by every JNI and invocation function. */
#ifndef VTFMU_STANDIN_H
#define VTFMU_STANDIN_H

#include <windows.h>

#include <stdarg.h>

/* jni.h declares the VM's own functions as imports unless told they are ours. */
#define _JNI_IMPLEMENTATION_
#include <jni.h>

typedef struct Class Class;
typedef struct Obj Obj;
typedef struct Env Env;
typedef struct Method Method;

typedef enum {
    O_PLAIN,
    O_STRING,
    O_DOUBLES,
    O_OBJECTS,
    O_CLASS,
    O_THROWABLE,
    O_SESSION,
    O_FILE,
    O_URI,
    O_URL,
    O_LOADER,
    O_METHOD
} ObjKind;

/* A Java object. Objects are never collected: a test run makes a few
 * thousand, and a stale reference must still point at something to report. */
struct Obj {
    Class* cls;
    ObjKind kind;
    jsize length;         /* O_STRING, O_DOUBLES, O_OBJECTS */
    jchar* chars;         /* O_STRING: UTF-16 */
    jdouble* doubles;     /* O_DOUBLES */
    Obj** elements;       /* O_OBJECTS */
    Class* elementClass;  /* O_OBJECTS */
    Class* value;         /* O_CLASS: the class it stands for */
    Obj* text;            /* O_THROWABLE: message; O_FILE, O_URI, O_URL: path */
    Obj* urls;            /* O_LOADER: its URL[] */
    int closed;           /* O_LOADER */
    int serial;           /* O_SESSION */
    const Method* method; /* O_METHOD */
};

/* A method's body: `self` is the class object for static methods and
 * constructors (a constructor answers the new object), object arguments arrive as Obj* in
 * .l, an object result leaves as Obj* in .l. A body throws with throwNew. */
typedef jvalue (*Body)(Env* t, Obj* self, const jvalue* args);

struct Method {
    const char* name;
    const char* signature;
    int isStatic;
    Body body;
    Class* owner; /* set when the classes are initialised */
};

struct Class {
    const char* name; /* JNI form: java/lang/String */
    const char* superName;
    Method* methods;
    int methodCount;
    Class* super;      /* resolved from superName */
    Obj object;        /* its java.lang.Class object */
    int session;       /* a VeltraSim: the test's script applies */
    int ownLoader;     /* reachable only through an FMU's class loader */
    int unloadable;    /* its loader is closed: gone once nothing holds it */
};

struct Env {
    const struct JNINativeInterface_* functions; /* first: a JNIEnv* points here */
    unsigned magic;
    DWORD thread;
    int attached;
    Obj* pending;          /* the pending exception */
    const char* mustCheck; /* a call whose exception has not been checked */
    int locals;            /* live local references */
    int frames;            /* PushLocalFrame depth */
    int capacity;          /* local references allowed at once */
    int capacityWarned;
    Env* next;
};

/* Reports a JNI misuse: kept for the host, written to stderr and to the
 * debug-string channel. */
void standin_misuse(Env* t, const char* function, const char* format, ...);
/* Aborts the process for a function the stand-in does not implement. */
void standin_unimplemented(const char* function);

/* The stand-in's one lock (recursive), for the control exports. */
void standin_lock(void);
void standin_unlock(void);

/* Objects. */
Obj* standin_new_object(Class* cls, ObjKind kind);
Obj* standin_new_string(const jchar* chars, jsize length);
Obj* standin_new_string_utf8(const char* text); /* standard UTF-8 */
/* Standard UTF-8 of a string, malloc'd; "" for null. */
char* standin_utf8_of(const Obj* string);
void standin_throw(Env* t, Class* cls, const char* message /* UTF-8, may be null */);
void standin_throw_named(Env* t, const char* className, const char* message);

/* Classes (standin_classes.c). */
void standin_init_classes(void);
Class* standin_find_class(const char* name); /* what FindClass may find, or null */
Class* standin_class(const char* name);      /* any modelled class, or null */
Class* standin_double_array_class(void);
Class* standin_object_array_class(void);
int standin_is_subclass(const Class* cls, const Class* of);
/* The method of `cls` or its superclasses, as a lookup with that signature
 * finds it (the script may have removed or changed a session method). */
const Method* standin_lookup(Class* cls, const char* name, const char* signature, int isStatic);
int standin_valid_method(const Method* method);
/* The signature the method has now. */
const char* standin_signature_of(const Method* method);
void standin_script_reset(void);
const char* standin_property(const char* key);
void standin_set_property(const char* key, const char* value);
void standin_count(const char* name);
long long standin_counter_value(const char* name);
extern int standin_injected_no_session_class;

#endif
