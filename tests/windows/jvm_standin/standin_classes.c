/* The classes behind the stand-in VM: what the library reaches of the Java
 * platform (System properties, exceptions, File/URI/URL and URLClassLoader
 * for an FMU's own jars, a little reflection) and the session class
 * com.veltra.vovazadivu.VeltraSim, which computes what the parallel test
 * session class computes in Java: instances kept apart by name, the number
 * after a name's last ':' is its count of inputs and outputs (2 without
 * one), reals laid out as outputs, copies, inputs, and after a step from t
 * with size h, output k is 2 * input k + t + h. A test host scripts it: a
 * method answers false or null, throws, is missing or has another signature.
 *
 * Test fixture only: never shipped. */
#include "standin.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin_control.h"

/* ---- properties ------------------------------------------------------------- */

typedef struct Property {
    /* Both fields are filled through snprintf, so a longer key or value is stored cut to 127 or
       1023 bytes. */
    char key[128];
    char value[1024];
} Property;
/* An empty key marks a free slot. Slots fill in order and are never emptied, not even by
   standin_script_reset, so a key that is set always sits before the first free slot. */
static Property properties[32];

/* Searches all 32 slots and returns the slot's own value buffer, which changes when the key is set
   again, or NULL when the key was never set. */
const char* standin_property(const char* key) {
    for (size_t i = 0; i < sizeof properties / sizeof properties[0]; ++i) {
        if (properties[i].key[0] != '\0' && strcmp(properties[i].key, key) == 0) {
            return properties[i].value;
        }
    }
    return NULL;
}

/* Overwrites the value of an existing key or takes the first free slot. When all 32 slots hold
   other keys, the call changes nothing. */
void standin_set_property(const char* key, const char* value) {
    for (size_t i = 0; i < sizeof properties / sizeof properties[0]; ++i) {
        if (properties[i].key[0] == '\0' || strcmp(properties[i].key, key) == 0) {
            snprintf(properties[i].key, sizeof properties[i].key, "%s", key);
            snprintf(properties[i].value, sizeof properties[i].value, "%s", value);
            return;
        }
    }
}

/* ---- the script ---------------------------------------------------------------- */

typedef struct Script {
    /* The method name this entry scripts. An empty name marks a free entry. */
    char method[32];
    /* answer is read only when answered is set, so even an empty scripted answer counts as
       scripted. */
    char answer[256];
    int answered;
    /* When throws is set, each call of the method throws a RuntimeException with this message, or
       with none when messageIsNull is set. */
    char message[256];
    int throws;
    int messageIsNull;
    /* Hides every session method of this name from both lookup and reflection. */
    int removed;
    /* When not empty, replaces the declared descriptor of session methods with this name, in both
       session classes. */
    char signature[128];
} Script;
/* One entry per method name, created on its first lookup. Only standin_script_reset clears them. */
static Script scripts[16];

/* Overrides for getProp answers, keyed by property key alone, so they hold for every instance. */
typedef struct PropOverride {
    char key[64];
    char value[64];
} PropOverride;
/* At most 8 overrides. Keys and values are cut to 63 bytes. */
static PropOverride propOverrides[8];

/* Finds the entry for method, claiming the first free entry when none matches. Entries fill in
   order, so a free one always follows every used one, and even a plain query registers the name.
   When all 16 hold other names, it reports through standin_unimplemented and returns NULL. */
static Script* script(const char* method) {
    for (size_t i = 0; i < sizeof scripts / sizeof scripts[0]; ++i) {
        if (scripts[i].method[0] == '\0') {
            snprintf(scripts[i].method, sizeof scripts[i].method, "%s", method);
        }
        if (strcmp(scripts[i].method, method) == 0) return &scripts[i];
    }
    standin_unimplemented("(too many scripted methods)");
    return NULL;
}

/* ---- the session model ------------------------------------------------------------- */

#define MAX_DIMENSION 16
typedef struct Model {
    /* Cleared by doFreeInstance so that doInstantiate can reuse the slot. */
    int live;
    /* The instance name as UTF-16 code units. Lookup compares length and units, so names match
       exactly, case included. */
    jchar name[128];
    jsize nameLength;
    /* The count of inputs and of outputs, from 0 to MAX_DIMENSION. */
    int n;
    /* inputs hold what setReal stored; outputs hold the last successful step's results, all 0
       before one. */
    double inputs[MAX_DIMENSION];
    double outputs[MAX_DIMENSION];
} Model;
/* Up to 64 live instances at once. The name alone tells them apart, whichever session object a
   call comes through. */
static Model models[64];
/* What getLasterror answers: filled by failing lookups, instantiations and steps, and cleared by a
   successful doInstantiate. */
static char lastError[512];
/* Serials of created session objects. standin_script_reset leaves them, so they keep rising across
   tests. */
static int sessionSerials;

/* name may be NULL; then only prefix and suffix are written. The message is cut to 511 bytes. */
static void setLastError(const char* prefix, const Obj* name, const char* suffix) {
    char* text = name != NULL ? standin_utf8_of(name) : NULL;
    snprintf(lastError, sizeof lastError, "%s%s%s", prefix, text != NULL ? text : "", suffix);
    free(text);
}

/* Finds the live instance with exactly this name. Every miss, a NULL name included, overwrites
   lastError with "no instance named ...", so later code that expects a miss must set or clear
   lastError itself. */
static Model* model(const Obj* name) {
    if (name != NULL) {
        for (size_t i = 0; i < sizeof models / sizeof models[0]; ++i) {
            if (models[i].live && models[i].nameLength == name->length &&
                memcmp(models[i].name, name->chars, sizeof(jchar) * (size_t)name->length) == 0) {
                return &models[i];
            }
        }
    }
    setLastError("no instance named ", name, "");
    return NULL;
}

/* The digits after the last ':' give the count: "pump:3" gives 3, "pump" gives 2, "a:b:4" gives 4,
   and "pump:" or "pump:3a" give -1. */
static int dimension(const Obj* name) {
    jsize colon = -1;
    for (jsize i = 0; i < name->length; ++i) {
        if (name->chars[i] == ':') colon = i;
    }
    if (colon < 0) return 2;
    int n = 0;
    /* A trailing ':' with no digits is refused rather than read as 0; "pump:0" is how to ask for
       0. */
    if (colon + 1 == name->length) return -1;
    for (jsize i = colon + 1; i < name->length; ++i) {
        /* Reading stops at -1 once n passes 1000 before the next digit. The largest value reached
           is then 10009, so "x:99999" gives -1 instead of overflowing. */
        if (name->chars[i] < '0' || name->chars[i] > '9' || n > 1000) return -1;
        n = n * 10 + (name->chars[i] - '0');
    }
    return n;
}

/* Clears scripts, property overrides, instances and the last error between tests. System
   properties and session serials stay. */
void standin_script_reset(void) {
    memset(scripts, 0, sizeof scripts);
    memset(propOverrides, 0, sizeof propOverrides);
    memset(models, 0, sizeof models);
    lastError[0] = '\0';
}

/* Counts the call, then throws when the script says so. 1: it threw. */
static int enterSession(Env* t, const char* method) {
    /* Every session method passes through here first, so "call:<method>" counts all calls, even
       those that then throw. A caller that sees 1 returns an empty value at once, so a throwing
       call leaves instance state untouched. */
    char counter[64];
    snprintf(counter, sizeof counter, "call:%s", method);
    standin_count(counter);
    Script* s = script(method);
    if (!s->throws) return 0;
    standin_throw_named(t, "java/lang/RuntimeException", s->messageIsNull ? NULL : s->message);
    return 1;
}

/* NULL when the method has no scripted answer; callers then fall back to what the model computes. */
static const char* answerOf(const char* method) {
    Script* s = script(method);
    return s->answered ? s->answer : NULL;
}

/* An all-zero jvalue reads as a null reference, false or 0. Methods return it when they throw or
   return void. */
static jvalue none(void) {
    jvalue v;
    memset(&v, 0, sizeof v);
    return v;
}
static jvalue booleanValue(int b) {
    jvalue v = none();
    v.z = b ? JNI_TRUE : JNI_FALSE;
    return v;
}
static jvalue object(Obj* o) {
    jvalue v = none();
    v.l = (jobject)o;
    return v;
}
/* The i-th argument as an object reference. The caller must know that slot i holds one. */
static Obj* arg(const jvalue* args, int i) { return (Obj*)args[i].l; }

/* A boolean method's answer: the script's, else the model's. */
static jvalue scriptedBoolean(const char* method, int computed) {
    const char* answer = answerOf(method);
    /* Any scripted answer other than "true" reads as false, so "yes" gives false. */
    return booleanValue(answer != NULL ? strcmp(answer, "true") == 0 : computed);
}

/* A static factory: self is the Class object it was invoked on, so self->value picks either the
   system session class or the one loaded from the FMU's jars. Only the scripted answer "<null>"
   has an effect here; any other answer is ignored. */
static jvalue create_(Env* t, Obj* self, const jvalue* args) {
    (void)args;
    if (enterSession(t, "create")) return none();
    const char* answer = answerOf("create");
    if (answer != NULL && strcmp(answer, "<null>") == 0) return none();
    /* Of the session class create was called on: the FMU's own or the system's. */
    Obj* o = standin_new_object(self->value, O_SESSION);
    /* Serials start at 1 and number every session created since the library was loaded. */
    o->serial = ++sessionSerials;
    return object(o);
}

static jvalue doInitConnection_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    (void)args;
    if (enterSession(t, "doInitConnection")) return none();
    return scriptedBoolean("doInitConnection", 1);
}

static jvalue doInstantiate_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    /* Stores a non-null resource location as the property standin.last.resource.location. The
       order of the checks below then decides which error text is left. */
    if (enterSession(t, "doInstantiate")) return none();
    Obj* name = arg(args, 0);
    Obj* location = arg(args, 1);
    if (location != NULL) {
        char* text = standin_utf8_of(location);
        standin_set_property("standin.last.resource.location", text);
        free(text);
    }
    int ok = 0;
    /* 128 matches the capacity of Model.name, so a name that passes can always be copied in whole. */
    if (name == NULL || name->length > 128) {
        snprintf(lastError, sizeof lastError, "no usable instance name");
    } else if (model(name) != NULL) {
        setLastError("an instance named ", name, " exists already");
    } else if (dimension(name) < 0 || dimension(name) > MAX_DIMENSION) {
        setLastError("the instance name ", name, " gives no dimension from 0 to 16");
    } else {
        /* Takes the first free slot. When all 64 are live, ok stays 0 while lastError is still
           cleared. */
        for (size_t i = 0; i < sizeof models / sizeof models[0] && !ok; ++i) {
            if (models[i].live) continue;
            memset(&models[i], 0, sizeof models[i]);
            models[i].live = 1;
            models[i].nameLength = name->length;
            memcpy(models[i].name, name->chars, sizeof(jchar) * (size_t)name->length);
            models[i].n = dimension(name);
            ok = 1;
        }
        lastError[0] = '\0';
    }
    /* A scripted answer overrides ok either way. "false" reports failure although the instance was
       made, and "true" reports success with none made. */
    return scriptedBoolean("doInstantiate", ok);
}

/* The arguments are the instance name, then the key. The last matching override wins;
   vtstandin_put_prop keeps keys distinct, so there is at most one. */
static jvalue getProp_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "getProp")) return none();
    char* key = standin_utf8_of(arg(args, 1));
    const char* text = NULL;
    char number[16];
    for (size_t i = 0; i < sizeof propOverrides / sizeof propOverrides[0]; ++i) {
        if (propOverrides[i].key[0] != '\0' && strcmp(propOverrides[i].key, key) == 0) {
            text = propOverrides[i].value;
        }
    }
    if (text == NULL) {
        /* Without an override, an unknown instance answers "0", and a key the model does not know
           answers an empty String. */
        const Model* m = model(arg(args, 0));
        if (m == NULL) {
            text = "0";
        } else if (strcmp(key, "number_of_reals") == 0) {
            /* Reals are laid out as n outputs, n copies and n inputs, so "pump:3" gives 9. */
            snprintf(number, sizeof number, "%d", 3 * m->n);
            text = number;
        } else if (strcmp(key, "number_of_outputs") == 0 || strcmp(key, "number_of_inputs") == 0) {
            snprintf(number, sizeof number, "%d", m->n);
            text = number;
        } else {
            text = "";
        }
    }
    free(key);
    /* An override value of "<null>" makes the answer a null String. */
    return object(strcmp(text, "<null>") == 0 ? NULL : standin_new_string_utf8(text));
}

/* Counts the call and may throw. The arguments are not stored, so getProp never sees them. */
static jvalue setProp_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    (void)args;
    /* The result of enterSession needs no check, since nothing follows it. */
    enterSession(t, "setProp");
    return none();
}

static jvalue getLasterror_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    (void)args;
    if (enterSession(t, "getLasterror")) return none();
    /* A scripted answer replaces the model's last error. "<null>" gives null, and an empty
       lastError gives an empty String. */
    const char* answer = answerOf("getLasterror");
    if (answer == NULL) answer = lastError;
    return object(strcmp(answer, "<null>") == 0 ? NULL : standin_new_string_utf8(answer));
}

static jvalue doSetupExperiment_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "doSetupExperiment")) return none();
    /* Success means only that the instance is live. The numeric and boolean arguments are not
       read. */
    return scriptedBoolean("doSetupExperiment", model(arg(args, 0)) != NULL);
}

static jvalue doInitializeModel_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "doInitializeModel")) return none();
    return scriptedBoolean("doInitializeModel", model(arg(args, 0)) != NULL);
}

/* Stores only input indices: with n = 3, indices 6 to 8 map to inputs 0 to 2 through k = index -
   2n. Indices of outputs or copies, and any out of range, are dropped without an error. */
static jvalue setReal_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "setReal")) return none();
    Model* m = model(arg(args, 0));
    if (m != NULL) {
        const int k = args[1].i - 2 * m->n;
        if (k >= 0 && k < m->n) m->inputs[k] = args[2].d;
    }
    return none();
}

/* Checks that the array passed with the step holds exactly n values equal to those setReal stored,
   then sets output k to 2 * input k + t + h. With inputs {1, 2}, t = 0.5 and h = 0.25, the outputs
   are 2.75 and 4.75. */
static jvalue doStepModel_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "doStepModel")) return none();
    Model* m = model(arg(args, 0));
    const double time = args[1].d;
    const double h = args[2].d;
    const Obj* inputs = arg(args, 3);
    /* ok starts at 0 for an unknown instance, which keeps both loops from reading m. model() has
       then already filled lastError. */
    int ok = m != NULL;
    if (ok && (inputs == NULL || inputs->length != m->n)) {
        setLastError("", arg(args, 0), ": the step's inputs do not match the instance's");
        ok = 0;
    }
    /* Compares exactly with !=, so a value must reach both calls unchanged. The first mismatch
       ends the loop, and the outputs of the previous step remain. */
    for (int k = 0; ok && k < m->n; ++k) {
        if (inputs->doubles[k] != m->inputs[k]) {
            setLastError("", arg(args, 0), ": an input differs between the step and setReal");
            ok = 0;
        }
    }
    /* In Java's order of evaluation, so that both give the same bits. */
    for (int k = 0; ok && k < m->n; ++k) m->outputs[k] = 2 * inputs->doubles[k] + time + h;
    /* A scripted answer changes only the reported result. The outputs were already written when
       the checks passed. */
    return scriptedBoolean("doStepModel", ok);
}

/* Builds a double[] holding a copy of n values. At least one element is allocated, so n = 0 still
   gets a buffer while reporting length 0. */
static Obj* doubles(const double* values, int n) {
    Obj* o = standin_new_object(standin_double_array_class(), O_DOUBLES);
    o->length = n;
    o->doubles = calloc((size_t)(n > 0 ? n : 1), sizeof(double));
    if (n > 0) memcpy(o->doubles, values, sizeof(double) * (size_t)n);
    return o;
}

static jvalue getData_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "getData")) return none();
    /* A scripted answer is a comma-separated list of at most 32 numbers, so "1,2.5" gives {1, 2.5}
       and "<null>" gives null. */
    const char* answer = answerOf("getData");
    if (answer != NULL) {
        if (strcmp(answer, "<null>") == 0) return none();
        double values[32];
        int n = 0;
        for (const char* p = answer; *p != '\0' && n < 32;) {
            char* end = NULL;
            values[n++] = strtod(p, &end);
            /* A piece that does not parse still adds a 0, and then the list ends: "1,x" gives {1,
               0}. */
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p != '\0') break;
        }
        return object(doubles(values, n));
    }
    /* Without a scripted answer, returns the instance's n outputs, or null for an unknown
       instance. */
    const Model* m = model(arg(args, 0));
    return object(m != NULL ? doubles(m->outputs, m->n) : NULL);
}

/* Only counts and may throw. The instance stays live until doFreeInstance. */
static jvalue doTerminate_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    (void)args;
    enterSession(t, "doTerminate");
    return none();
}

static jvalue doFreeInstance_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    if (enterSession(t, "doFreeInstance")) return none();
    Model* m = model(arg(args, 0));
    /* Frees the slot, so the same name can be instantiated again. An unknown name only sets
       lastError. */
    if (m != NULL) m->live = 0;
    return none();
}

/* Expanded twice below, so the system session class and the one from the FMU's jars each own a
   Method table and standin_init_classes can give each table its own owner. create is the one
   static method. */
#define VTS_SESSION_METHODS                                                              \
    {"create", "()Lcom/veltra/vovazadivu/VeltraSim;", 1, create_, NULL},                 \
    {"doInitConnection", "()Z", 0, doInitConnection_, NULL},                             \
    {"doInstantiate", "(Ljava/lang/String;Ljava/lang/String;)Z", 0, doInstantiate_, NULL}, \
    {"getProp", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", 0, getProp_, NULL}, \
    {"setProp", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", 0, setProp_, NULL}, \
    {"getLasterror", "()Ljava/lang/String;", 0, getLasterror_, NULL},                    \
    {"doSetupExperiment", "(Ljava/lang/String;DZD)Z", 0, doSetupExperiment_, NULL},      \
    {"doInitializeModel", "(Ljava/lang/String;)Z", 0, doInitializeModel_, NULL},         \
    {"setReal", "(Ljava/lang/String;ID)V", 0, setReal_, NULL},                           \
    {"getData", "(Ljava/lang/String;)[D", 0, getData_, NULL},                            \
    {"doStepModel", "(Ljava/lang/String;DD[D)Z", 0, doStepModel_, NULL},                 \
    {"doTerminate", "(Ljava/lang/String;)V", 0, doTerminate_, NULL},                     \
    {"doFreeInstance", "(Ljava/lang/String;)V", 0, doFreeInstance_, NULL}

/* ---- the platform classes -------------------------------------------------------- */

static jvalue objectToString_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Gives the dotted class name and a fixed "@1", as in java.io.File@1. A name past 157 bytes is
       cut. */
    char text[160];
    snprintf(text, sizeof text, "%s@1", self->cls->name);
    for (char* p = text; *p; ++p) {
        if (*p == '/') *p = '.';
    }
    return object(standin_new_string_utf8(text));
}

/* Returns a malloc'ed copy with every '/' turned to '.'. The caller frees it. */
static char* dotted(const char* name) {
    char* text = malloc(strlen(name) + 1);
    strcpy(text, name);
    for (char* p = text; *p; ++p) {
        if (*p == '/') *p = '.';
    }
    return text;
}

static jvalue throwableToString_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    char* name = dotted(self->cls->name);
    char* message = self->text != NULL ? standin_utf8_of(self->text) : NULL;
    /* Java's form "name: message", or the bare name when the message is null. The 3 bytes cover ":
       " and the terminator. */
    char* text = malloc(strlen(name) + (message ? strlen(message) : 0) + 3);
    sprintf(text, "%s%s%s", name, message ? ": " : "", message ? message : "");
    Obj* s = standin_new_string_utf8(text);
    free(name);
    free(message);
    free(text);
    return object(s);
}

static jvalue throwableGetMessage_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Returns the message String object itself, or null when the exception was thrown without one. */
    return object(self->text);
}

static jvalue getProperty_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    /* A null key throws NullPointerException. An unset key gives null. */
    if (arg(args, 0) == NULL) {
        standin_throw_named(t, "java/lang/NullPointerException", "key can't be null");
        return none();
    }
    char* key = standin_utf8_of(arg(args, 0));
    const char* value = standin_property(key);
    free(key);
    return object(value != NULL ? standin_new_string_utf8(value) : NULL);
}

/* java.io.File, java.net.URI and java.net.URL keep the path they were made from. */
static jvalue newFile_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    /* Nothing is filled into self. The result is a new File that holds a reference to the caller's
       path String, not a copy. */
    if (arg(args, 0) == NULL) {
        standin_throw_named(t, "java/lang/NullPointerException", NULL);
        return none();
    }
    Obj* o = standin_new_object(standin_class("java/io/File"), O_FILE);
    o->text = arg(args, 0);
    return object(o);
}

static jvalue fileToUri_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Passes the same path String on, so a URL made through File, URI and URL holds the File's
       path unchanged. */
    Obj* o = standin_new_object(standin_class("java/net/URI"), O_URI);
    o->text = self->text;
    return object(o);
}

static jvalue uriToUrl_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    Obj* o = standin_new_object(standin_class("java/net/URL"), O_URL);
    o->text = self->text;
    return object(o);
}

static jvalue platformLoader_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)self;
    (void)args;
    /* One plain ClassLoader, made on the first call and returned by every call after it. */
    static Obj* platform;
    if (platform == NULL) platform = standin_new_object(standin_class("java/lang/ClassLoader"), O_PLAIN);
    return object(platform);
}

static jvalue newUrlClassLoader_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    /* Keeps a reference to the URL array for loadClass. The parent loader argument is not kept. */
    if (arg(args, 0) == NULL) {
        standin_throw_named(t, "java/lang/NullPointerException", NULL);
        return none();
    }
    Obj* o = standin_new_object(standin_class("java/net/URLClassLoader"), O_LOADER);
    o->urls = arg(args, 0);
    return object(o);
}

/* The session class comes from a loader over the FMU's jars only when one of
 * its URLs names a file that is there. */
static jvalue loadClass_(Env* t, Obj* self, const jvalue* args) {
    /* Only an open URLClassLoader asked for the session class by its dotted name searches. Each
       URL path is checked on the file system, and the first existing non-directory yields the
       own-jar class. Every other case, the platform loader included, throws ClassNotFoundException
       carrying the name. */
    char* name = arg(args, 0) != NULL ? standin_utf8_of(arg(args, 0)) : NULL;
    Class* found = NULL;
    if (self->kind == O_LOADER && !self->closed && name != NULL &&
        strcmp(name, "com.veltra.vovazadivu.VeltraSim") == 0) {
        for (jsize i = 0; i < self->urls->length && found == NULL; ++i) {
            const Obj* url = self->urls->elements[i];
            char* path = url != NULL ? standin_utf8_of(url->text) : NULL;
            if (path != NULL) {
                /* The path is used exactly as stored in the URL. A missing path gives
                   INVALID_FILE_ATTRIBUTES. */
                const DWORD a = GetFileAttributesA(path);
                if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    found = standin_class("com/veltra/vovazadivu/VeltraSim(own)");
                }
            }
            free(path);
        }
    }
    if (found == NULL) {
        standin_throw_named(t, "java/lang/ClassNotFoundException", name);
    } else {
        /* Counts each successful load and marks the own class as held again until the next close. */
        standin_count("own-class-loads");
        found->unloadable = 0;
    }
    free(name);
    return object(found != NULL ? &found->object : NULL);
}

static jvalue loaderClose_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* The counter rises only on a loader's first close. Every close marks the own session class
       unloadable, whichever loader it is. */
    if (!self->closed) standin_count("loaders-closed");
    self->closed = 1;
    /* Its classes may be unloaded once nothing holds them. */
    standin_class("com/veltra/vovazadivu/VeltraSim(own)")->unloadable = 1;
    return none();
}

/* Reflection, as far as a library describing a method it did not find may go. */
static jvalue classGetName_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Cuts the "(own)" tag, so both session classes report the same dotted name, as two copies of
       a class from different loaders do in Java. */
    char* name = dotted(self->value->name);
    char* own = strstr(name, "(own)");
    if (own != NULL) *own = '\0';
    Obj* s = standin_new_string_utf8(name);
    free(name);
    return object(s);
}

static Obj* methodObjects(Class* c);

static jvalue classGetMethods_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* The same answer as getDeclaredMethods. */
    return object(methodObjects(self->value));
}

/* Classes for the types of descriptors: primitives ("D"), arrays ("[D") and
 * the classes of the model; made on first use, never freed. */
typedef struct TypeClass {
    Class cls;
    /* Storage that cls.name points into. */
    char name[128];
    struct TypeClass* next;
} TypeClass;
/* Every type class made so far, newest first. */
static TypeClass* typeClasses;

/* For "Lname;", returns the class table's entry when there is one: "Ljava/lang/String;", of length
   18, gives java/lang/String. Other descriptors, and unknown L types under their bare name, are
   searched in the list and made only once, so equal descriptors always give the same Class object. */
static Class* typeClass(const char* descriptor, size_t length) {
    char name[128];
    if (descriptor[0] == 'L') {
        snprintf(name, sizeof name, "%.*s", (int)(length - 2), descriptor + 1);
        Class* known = standin_class(name);
        if (known != NULL) return known;
    } else {
        snprintf(name, sizeof name, "%.*s", (int)length, descriptor);
    }
    for (TypeClass* c = typeClasses; c != NULL; c = c->next) {
        if (strcmp(c->name, name) == 0) return &c->cls;
    }
    TypeClass* c = calloc(1, sizeof *c);
    snprintf(c->name, sizeof c->name, "%s", name);
    c->cls.name = c->name;
    c->cls.superName = "java/lang/Object";
    c->cls.super = standin_class("java/lang/Object");
    c->cls.object.cls = standin_class("java/lang/Class");
    c->cls.object.kind = O_CLASS;
    c->cls.object.value = &c->cls;
    c->next = typeClasses;
    typeClasses = c;
    return &c->cls;
}

/* The length of the type descriptor at p. */
static size_t typeLength(const char* p) {
    const char* start = p;
    while (*p == '[') ++p;
    if (*p == 'L') p = strchr(p, ';');
    return (size_t)(p - start) + 1;
}

/* A class's descriptor: "D", "[D", "Ljava/lang/String;". */
static void descriptorOf(const Class* c, char* out, size_t capacity) {
    /* Primitive names are one letter and array names are already descriptors. Other names are
       wrapped in L and ; with "(own)" cut, so both session classes give the same descriptor. */
    const int bare = c->name[0] == '[' || strlen(c->name) == 1;
    const char* own = strstr(c->name, "(own)");
    const int length = own != NULL ? (int)(own - c->name) : (int)strlen(c->name);
    snprintf(out, capacity, bare ? "%.*s" : "L%.*s;", length, c->name);
}

/* A class's own methods, as getDeclaredMethods answers; getMethods answers
 * the same (the library asks for nothing inherited from Object). */
static Obj* methodObjects(Class* c) {
    Obj* array = standin_new_object(standin_object_array_class(), O_OBJECTS);
    array->elementClass = standin_class("java/lang/reflect/Method");
    /* Sized for every method plus one. length counts only the methods kept, skipping constructors
       and, in session classes, methods the script removed. */
    array->elements = calloc((size_t)c->methodCount + 1, sizeof(Obj*));
    for (int i = 0; i < c->methodCount; ++i) {
        const Method* m = &c->methods[i];
        if (strcmp(m->name, "<init>") == 0) continue;
        /* Asking the script by name registers the name as well. */
        if (c->session && script(m->name)->removed) continue;
        Obj* o = standin_new_object(array->elementClass, O_METHOD);
        o->method = m;
        array->elements[array->length++] = o;
    }
    return array;
}

static jvalue classGetDeclaredMethods_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    return object(methodObjects(self->value));
}

static jvalue classGetSuperclass_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    Class* super = self->value->super;
    return object(super != NULL ? &super->object : NULL);
}

static jvalue methodGetReturnType_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Reads through standin_signature_of, so a scripted signature changes the reported return
       type. */
    const char* r = strchr(standin_signature_of(self->method), ')') + 1;
    return object(&typeClass(r, typeLength(r))->object);
}

static jvalue methodGetParameterTypes_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    const char* sig = standin_signature_of(self->method);
    Obj* array = standin_new_object(standin_object_array_class(), O_OBJECTS);
    array->elementClass = standin_class("java/lang/Class");
    /* strlen(sig) + 1 slots are always enough, since each parameter takes at least one character.
       "(Ljava/lang/String;DD[D)Z" yields four classes: String, D, D and [D. */
    array->elements = calloc(strlen(sig) + 1, sizeof(Obj*));
    for (const char* p = sig + 1; *p != ')';) {
        const size_t length = typeLength(p);
        array->elements[array->length++] = &typeClass(p, length)->object;
        p += length;
    }
    return object(array);
}

static jvalue methodGetModifiers_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    jvalue v = none();
    /* Every method reports public, and static ones add static: create gives 9, the others 1. */
    v.i = 0x0001 | (self->method->isStatic ? 0x0008 : 0); /* public, static */
    return v;
}

/* java.lang.invoke.MethodType keeps its descriptor. */
static jvalue methodTypeOf_(Env* t, Obj* self, const jvalue* args) {
    (void)self;
    /* Builds the descriptor from the Class objects, so a result of D with parameters String and D
       gives "(Ljava/lang/String;D)D". A null result, array or element throws NullPointerException. */
    const Obj* result = arg(args, 0);
    const Obj* parameters = arg(args, 1);
    if (result == NULL || parameters == NULL) {
        standin_throw_named(t, "java/lang/NullPointerException", NULL);
        return none();
    }
    char text[512] = "(";
    char one[160];
    for (jsize i = 0; i < parameters->length; ++i) {
        if (parameters->elements[i] == NULL) {
            standin_throw_named(t, "java/lang/NullPointerException", NULL);
            return none();
        }
        descriptorOf(parameters->elements[i]->value, one, sizeof one);
        /* Each piece is appended only up to the room left, so an overlong list is cut at 511
           bytes. */
        strncat(text, one, sizeof text - strlen(text) - 1);
    }
    strncat(text, ")", sizeof text - strlen(text) - 1);
    descriptorOf(result->value, one, sizeof one);
    strncat(text, one, sizeof text - strlen(text) - 1);
    Obj* o = standin_new_object(standin_class("java/lang/invoke/MethodType"), O_PLAIN);
    o->text = standin_new_string_utf8(text);
    return object(o);
}

static jvalue methodTypeDescriptor_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* The String built by methodType, returned as stored. */
    return object(self->text);
}

static jvalue throwableGetCause_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)self;
    (void)args;
    return none(); /* the stand-in's exceptions have no cause */
}

static jvalue methodGetName_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* The declared name. The script can change signatures but not names. */
    return object(standin_new_string_utf8(self->method->name));
}

/* Java's spelling of one type of a descriptor; advances *p past it. */
static void javaType(const char** p, char* out, size_t capacity) {
    /* Counts leading '[' and appends "[]" per dimension afterwards, so "[[I" gives "int[][]" and
       "Ljava/lang/String;" gives "java.lang.String". Brackets stop once the buffer would overflow. */
    int dims = 0;
    while (**p == '[') {
        ++dims;
        ++*p;
    }
    const char* simple = NULL;
    switch (**p) {
        case 'Z': simple = "boolean"; break;
        case 'B': simple = "byte"; break;
        case 'C': simple = "char"; break;
        case 'S': simple = "short"; break;
        case 'I': simple = "int"; break;
        case 'J': simple = "long"; break;
        case 'F': simple = "float"; break;
        case 'D': simple = "double"; break;
        case 'V': simple = "void"; break;
        default: break;
    }
    size_t n = 0;
    if (simple != NULL) {
        n = (size_t)snprintf(out, capacity, "%s", simple);
        ++*p;
    } else {
        const char* end = strchr(*p, ';');
        /* Copies the end - *p - 1 characters between L and ;, then dots the slashes. */
        n = (size_t)snprintf(out, capacity, "%.*s", (int)(end - *p - 1), *p + 1);
        for (char* q = out; *q; ++q) {
            if (*q == '/') *q = '.';
        }
        *p = end + 1;
    }
    for (; dims > 0 && n + 2 < capacity; --dims) {
        out[n++] = '[';
        out[n++] = ']';
        out[n] = '\0';
    }
}

static jvalue methodToString_(Env* t, Obj* self, const jvalue* args) {
    (void)t;
    (void)args;
    /* Mirrors Java's Method.toString for public methods, so setReal gives "public void
       <owner>.setReal(java.lang.String,int,double)", with the owner dotted and "(own)" cut. It
       uses the scripted signature when there is one. */
    const Method* m = self->method;
    const char* sig = standin_signature_of(m);
    char text[512];
    char type[128];
    const char* p = strchr(sig, ')') + 1;
    javaType(&p, type, sizeof type);
    char* owner = dotted(m->owner->name);
    char* own = strstr(owner, "(own)");
    if (own != NULL) *own = '\0';
    size_t n = (size_t)snprintf(text, sizeof text, "public %s%s %s.%s(",
                                m->isStatic ? "static " : "", type, owner, m->name);
    free(owner);
    p = sig + 1;
    /* Parameter types are joined by commas without spaces. Writing stops once the 512-byte buffer
       is full. */
    for (int i = 0; *p != ')' && n < sizeof text; ++i) {
        javaType(&p, type, sizeof type);
        n += (size_t)snprintf(text + n, sizeof text - n, "%s%s", i > 0 ? "," : "", type);
    }
    if (n < sizeof text) snprintf(text + n, sizeof text - n, ")");
    return object(standin_new_string_utf8(text));
}

/* ---- the class table ---------------------------------------------------------------- */

static Method objectMethods[] = {
    {"toString", "()Ljava/lang/String;", 0, objectToString_, NULL},
};
/* Every exception class in the table reaches these through the superclass walk in standin_lookup. */
static Method throwableMethods[] = {
    {"toString", "()Ljava/lang/String;", 0, throwableToString_, NULL},
    {"getMessage", "()Ljava/lang/String;", 0, throwableGetMessage_, NULL},
    {"getCause", "()Ljava/lang/Throwable;", 0, throwableGetCause_, NULL},
};
/* Answered from the properties table that standin_set_property fills. */
static Method systemMethods[] = {
    {"getProperty", "(Ljava/lang/String;)Ljava/lang/String;", 1, getProperty_, NULL},
};
/* standin_lookup stops at the first class for "<init>", so this constructor serves File only. */
static Method fileMethods[] = {
    {"<init>", "(Ljava/lang/String;)V", 0, newFile_, NULL},
    {"toURI", "()Ljava/net/URI;", 0, fileToUri_, NULL},
};
static Method uriMethods[] = {
    {"toURL", "()Ljava/net/URL;", 0, uriToUrl_, NULL},
};
/* URLClassLoader objects reach loadClass through their superclass. */
static Method classLoaderMethods[] = {
    {"getPlatformClassLoader", "()Ljava/lang/ClassLoader;", 1, platformLoader_, NULL},
    {"loadClass", "(Ljava/lang/String;)Ljava/lang/Class;", 0, loadClass_, NULL},
};
/* close is the only way to mark the own session class unloadable. */
static Method urlClassLoaderMethods[] = {
    {"<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V", 0, newUrlClassLoader_, NULL},
    {"close", "()V", 0, loaderClose_, NULL},
};
/* getMethods and getDeclaredMethods give the same array. */
static Method classMethods[] = {
    {"getName", "()Ljava/lang/String;", 0, classGetName_, NULL},
    {"getMethods", "()[Ljava/lang/reflect/Method;", 0, classGetMethods_, NULL},
    {"getDeclaredMethods", "()[Ljava/lang/reflect/Method;", 0, classGetDeclaredMethods_, NULL},
    {"getSuperclass", "()Ljava/lang/Class;", 0, classGetSuperclass_, NULL},
};
/* These all read the descriptor through standin_signature_of, so they follow scripted signatures. */
static Method reflectMethodMethods[] = {
    {"getName", "()Ljava/lang/String;", 0, methodGetName_, NULL},
    {"toString", "()Ljava/lang/String;", 0, methodToString_, NULL},
    {"getReturnType", "()Ljava/lang/Class;", 0, methodGetReturnType_, NULL},
    {"getParameterTypes", "()[Ljava/lang/Class;", 0, methodGetParameterTypes_, NULL},
    {"getModifiers", "()I", 0, methodGetModifiers_, NULL},
};
/* methodType is static and builds the object that toMethodDescriptorString reads back. */
static Method methodTypeMethods[] = {
    {"methodType", "(Ljava/lang/Class;[Ljava/lang/Class;)Ljava/lang/invoke/MethodType;", 1,
     methodTypeOf_, NULL},
    {"toMethodDescriptorString", "()Ljava/lang/String;", 0, methodTypeDescriptor_, NULL},
};
/* Two separate copies of one table; each is linked to its own class by standin_init_classes. */
static Method sessionMethods[] = {VTS_SESSION_METHODS};
static Method ownSessionMethods[] = {VTS_SESSION_METHODS};

/* Expands to an array and its element count, for use in a Class initializer. */
#define VTS_METHODS(array) array, (int)(sizeof array / sizeof array[0])
#define VTS_NONE NULL, 0

/* Each superName must name an entry of this same table. standin_init_classes must run before any
   lookup, since it fills in the super links, method owners and Class objects. */
static Class classes[] = {
    {"java/lang/Object", NULL, VTS_METHODS(objectMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/String", "java/lang/Object", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/Class", "java/lang/Object", VTS_METHODS(classMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/reflect/Method", "java/lang/Object", VTS_METHODS(reflectMethodMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/invoke/MethodType", "java/lang/Object", VTS_METHODS(methodTypeMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/System", "java/lang/Object", VTS_METHODS(systemMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/Throwable", "java/lang/Object", VTS_METHODS(throwableMethods), NULL, {0}, 0, 0, 0},
    {"java/lang/Exception", "java/lang/Throwable", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/RuntimeException", "java/lang/Exception", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/NullPointerException", "java/lang/RuntimeException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/StringIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/ArrayStoreException", "java/lang/RuntimeException", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/ClassNotFoundException", "java/lang/Exception", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/Error", "java/lang/Throwable", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/LinkageError", "java/lang/Error", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/NoClassDefFoundError", "java/lang/LinkageError", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/IncompatibleClassChangeError", "java/lang/LinkageError", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/NoSuchMethodError", "java/lang/IncompatibleClassChangeError", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/io/File", "java/lang/Object", VTS_METHODS(fileMethods), NULL, {0}, 0, 0, 0},
    {"java/net/URI", "java/lang/Object", VTS_METHODS(uriMethods), NULL, {0}, 0, 0, 0},
    {"java/net/URL", "java/lang/Object", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"java/lang/ClassLoader", "java/lang/Object", VTS_METHODS(classLoaderMethods), NULL, {0}, 0, 0, 0},
    {"java/net/URLClassLoader", "java/lang/ClassLoader", VTS_METHODS(urlClassLoaderMethods), NULL, {0}, 0, 0, 0},
    {"[D", "java/lang/Object", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"[Ljava/lang/Object;", "java/lang/Object", VTS_NONE, NULL, {0}, 0, 0, 0},
    {"com/veltra/vovazadivu/VeltraSim", "java/lang/Object", VTS_METHODS(sessionMethods), NULL, {0}, 1, 0, 0},
    /* The same class loaded from an FMU's jars: another class to the VM. */
    {"com/veltra/vovazadivu/VeltraSim(own)", "java/lang/Object", VTS_METHODS(ownSessionMethods), NULL, {0}, 1, 1, 0},
};
#define CLASS_COUNT ((int)(sizeof classes / sizeof classes[0]))

/* Exact match on the slash-separated name, including the "(own)" tag and array names such as "[D".
   NULL when absent; type classes from typeClass are not in this table. */
Class* standin_class(const char* name) {
    for (int i = 0; i < CLASS_COUNT; ++i) {
        if (strcmp(classes[i].name, name) == 0) return &classes[i];
    }
    return NULL;
}

/* What FindClass sees. The own session class is reachable only through a URLClassLoader, and array
   names are refused. The system session class is hidden while standin_injected_no_session_class is
   set. */
Class* standin_find_class(const char* name) {
    Class* c = standin_class(name);
    if (c == NULL || c->ownLoader || name[0] == '[') return NULL;
    if (c->session && standin_injected_no_session_class) return NULL;
    return c;
}

Class* standin_double_array_class(void) { return standin_class("[D"); }
Class* standin_object_array_class(void) { return standin_class("[Ljava/lang/Object;"); }

/* Walks the super chain, so a class counts as its own subclass and NullPointerException counts as
   a Throwable. */
int standin_is_subclass(const Class* cls, const Class* of) {
    for (; cls != NULL; cls = cls->super) {
        if (cls == of) return 1;
    }
    return 0;
}

/* For session classes, a scripted signature replaces the declared one. Other classes always keep
   their own. */
const char* standin_signature_of(const Method* m) {
    if (m->owner->session) {
        const Script* s = script(m->name);
        if (s->signature[0] != '\0') return s->signature;
    }
    return m->signature;
}

/* Matches the name, staticness and effective signature, and searches superclasses for everything
   but constructors. A removed session method is skipped, so lookup misses it just as reflection
   leaves it out. */
const Method* standin_lookup(Class* cls, const char* name, const char* signature, int isStatic) {
    /* Constructors and static methods are not inherited for lookup purposes
     * beyond what the VM does; instance methods are found in superclasses. */
    for (Class* c = cls; c != NULL; c = c->super) {
        for (int i = 0; i < c->methodCount; ++i) {
            const Method* m = &c->methods[i];
            if (strcmp(m->name, name) != 0 || m->isStatic != isStatic) continue;
            if (c->session && script(name)->removed) continue;
            if (strcmp(standin_signature_of(m), signature) == 0) return m;
        }
        if (strcmp(name, "<init>") == 0) break;
    }
    return NULL;
}

/* Decides by address range alone whether the pointer lies within one of the class table's method
   arrays. */
int standin_valid_method(const Method* method) {
    for (int i = 0; i < CLASS_COUNT; ++i) {
        const Class* c = &classes[i];
        if (c->methodCount > 0 && method >= c->methods && method < c->methods + c->methodCount) {
            return 1;
        }
    }
    return 0;
}

/* Links each class to its superclass by name, each method to its owner, and each class to its
   Class object. Lookup by name lets a superclass appear anywhere in the table. */
void standin_init_classes(void) {
    for (int i = 0; i < CLASS_COUNT; ++i) {
        Class* c = &classes[i];
        c->super = c->superName != NULL ? standin_class(c->superName) : NULL;
        for (int k = 0; k < c->methodCount; ++k) c->methods[k].owner = c;
        c->object.cls = standin_class("java/lang/Class");
        c->object.kind = O_CLASS;
        c->object.value = c;
    }
    /* java/lang/Class was not known when the first classes were set up. */
    for (int i = 0; i < CLASS_COUNT; ++i) classes[i].object.cls = standin_class("java/lang/Class");
}

/* ---- the control exports of the script ------------------------------------------ */

JNIEXPORT void vtstandin_answer(const char* method, const char* answer) {
    /* The lock surrounds the change to the script table. A later answer replaces an earlier one,
       cut to 255 bytes. */
    standin_lock();
    Script* s = script(method);
    s->answered = 1;
    snprintf(s->answer, sizeof s->answer, "%s", answer);
    standin_unlock();
}

/* A NULL message is kept as such, so the exception then has no message rather than an empty one. */
JNIEXPORT void vtstandin_throw(const char* method, const char* message) {
    standin_lock();
    Script* s = script(method);
    s->throws = 1;
    s->messageIsNull = message == NULL;
    snprintf(s->message, sizeof s->message, "%s", message != NULL ? message : "");
    standin_unlock();
}

/* Only standin_script_reset undoes this. */
JNIEXPORT void vtstandin_remove_method(const char* method) {
    standin_lock();
    script(method)->removed = 1;
    standin_unlock();
}

/* An empty signature restores the declared one, since standin_signature_of treats empty as unset. */
JNIEXPORT void vtstandin_change_signature(const char* method, const char* signature) {
    standin_lock();
    Script* s = script(method);
    snprintf(s->signature, sizeof s->signature, "%s", signature);
    standin_unlock();
}

/* Replaces the value of an existing key or fills the first free entry. With all 8 taken by other
   keys, nothing changes. */
JNIEXPORT void vtstandin_put_prop(const char* key, const char* value) {
    standin_lock();
    for (size_t i = 0; i < sizeof propOverrides / sizeof propOverrides[0]; ++i) {
        if (propOverrides[i].key[0] == '\0' || strcmp(propOverrides[i].key, key) == 0) {
            snprintf(propOverrides[i].key, sizeof propOverrides[i].key, "%s", key);
            snprintf(propOverrides[i].value, sizeof propOverrides[i].value, "%s", value);
            break;
        }
    }
    standin_unlock();
}
