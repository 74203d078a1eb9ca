/* A stand-in for a Java VM's jvm.dll, for testing libvtfmu.dll under Wine:
 * the invocation exports, a JavaVM invocation table and a JNIEnv function
 * table laid out as jni.h lays them out, and behind them objects, references,
 * exceptions and threads checked as strictly as -Xcheck:jni checks them, or
 * more. Every misuse is reported (standin_misuse); a function the library is
 * not expected to call aborts the process naming it.
 *
 * Test fixture only: never shipped. */
#include "standin.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin_control.h"

/* ---- the lock, misuses and counters ------------------------------------ */

static CRITICAL_SECTION lock;
/* Thread-local storage index holding each thread's Env while it is attached; it stays
   TLS_OUT_OF_INDEXES until DllMain allocates it, and DllMain's thread-detach branch checks it
   before reading the slot. */
static DWORD envSlot = TLS_OUT_OF_INDEXES; /* the calling thread's Env, while attached */

/* Every misuse line since the last vtstandin_take_misuses, each ending in '\n', kept
   NUL-terminated; NULL until the first line is appended or after a take. */
static char* misuseText;
static size_t misuseLength;
/* Counts every reported misuse, including one whose text appendMisuse could not store because
   realloc failed, so it can exceed the number of lines in misuseText. */
static int misuseCount;

/* Grows the text by the line, a newline and the terminator: with 10 bytes held and a 5-byte line
   it reallocates to 17. When realloc fails the line is dropped and the old text stays. */
static void appendMisuse(const char* line) {
    const size_t n = strlen(line);
    char* grown = realloc(misuseText, misuseLength + n + 2);
    if (grown == NULL) return;
    misuseText = grown;
    memcpy(misuseText + misuseLength, line, n);
    misuseLength += n;
    misuseText[misuseLength++] = '\n';
    misuseText[misuseLength] = '\0';
}

/* Formats the detail, prefixes the function and the thread, then counts the misuse, stores the
   line for the host and echoes it to the debugger and stderr. The call goes on afterwards:
   reporting never stops the JNI function that found the misuse. */
void standin_misuse(Env* t, const char* function, const char* format, ...) {
    char detail[768];
    va_list args;
    va_start(args, format);
    vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    char line[1024];
    snprintf(line, sizeof line, "JNI misuse in %s (thread %lu): %s", function,
             (unsigned long)(t != NULL ? t->thread : GetCurrentThreadId()), detail);
    ++misuseCount;
    appendMisuse(line);
    char debug[1100];
    snprintf(debug, sizeof debug, "jvm.dll stand-in: %s", line);
    OutputDebugStringA(debug);
    fprintf(stderr, "%s\n", debug);
    fflush(stderr);
}

void standin_unimplemented(const char* function) {
    char text[256];
    snprintf(text, sizeof text,
             "jvm.dll stand-in: FATAL: %s is not implemented: the library called a JNI function "
             "the stand-in does not expect",
             function);
    OutputDebugStringA(text);
    fprintf(stderr, "%s\n", text);
    printf("%s\n", text);
    fflush(NULL);
    abort();
}

/* One named counter; names are looked up by exact string comparison. */
typedef struct Counter {
    char name[64];
    long long value;
} Counter;
/* Slots fill from the front and are never emptied, so the used ones form an unbroken run that
   vtstandin_counters can stop at the first empty name. */
static Counter counters[256];

/* Finds the counter with this name or claims the first empty slot for it, then adds one. Because
   slots fill in order, reaching an empty slot means the name is new. When all 256 slots hold other
   names nothing is counted. */
void standin_count(const char* name) {
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i) {
        if (counters[i].name[0] == '\0') {
            snprintf(counters[i].name, sizeof counters[i].name, "%s", name);
        }
        if (strcmp(counters[i].name, name) == 0) {
            ++counters[i].value;
            return;
        }
    }
}

/* A name never counted reads as 0, the same as a counter that does not exist. */
long long standin_counter_value(const char* name) {
    for (size_t i = 0; i < sizeof counters / sizeof counters[0]; ++i) {
        if (strcmp(counters[i].name, name) == 0) return counters[i].value;
    }
    return 0;
}

/* ---- objects ----------------------------------------------------------- */

Obj* standin_new_object(Class* cls, ObjKind kind) {
    /* calloc zeroes every field, so a new object starts with no length, text, elements or value;
       allocation failure aborts through standin_unimplemented. */
    Obj* o = calloc(1, sizeof *o);
    if (o == NULL) standin_unimplemented("(out of memory)");
    o->cls = cls;
    o->kind = kind;
    return o;
}

/* Copies the UTF-16 units into a buffer owned by the new String object. */
Obj* standin_new_string(const jchar* chars, jsize length) {
    Obj* o = standin_new_object(standin_class("java/lang/String"), O_STRING);
    o->length = length;
    /* An empty string still gets a one-unit buffer, so chars is allocated for every string. */
    o->chars = malloc(sizeof(jchar) * (size_t)(length > 0 ? length : 1));
    if (length > 0) memcpy(o->chars, chars, sizeof(jchar) * (size_t)length);
    return o;
}

/* Decodes standard UTF-8, four-byte forms included, into UTF-16, as messages from C text need.
   strlen+1 units always suffice because each input byte yields at most one unit, and a four-byte
   sequence yields two. */
Obj* standin_new_string_utf8(const char* text) {
    const unsigned char* p = (const unsigned char*)text;
    jchar* out = malloc(sizeof(jchar) * (strlen(text) + 1));
    jsize n = 0;
    while (*p != 0) {
        unsigned long c = *p++;
        int more = 0;
        /* The lead byte sets how many continuation bytes follow and keeps its payload bits; a byte
           below 0xC0 is taken as a single unit. */
        if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        }
        /* Each continuation byte (10xxxxxx) adds six bits; the loop stops early at a byte that is
           not a continuation. */
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = (c << 6) | (*p++ & 0x3F);
        /* Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600 after
           subtracting 0x10000, so high = 0xD800 + 0x3D = 0xD83D and low = 0xDC00 + 0x200 = 0xDE00. */
        if (c >= 0x10000) {
            c -= 0x10000;
            out[n++] = (jchar)(0xD800 + (c >> 10));
            out[n++] = (jchar)(0xDC00 + (c & 0x3FF));
        } else {
            out[n++] = (jchar)c;
        }
    }
    Obj* o = standin_new_string(out, n);
    free(out);
    return o;
}

/* Converts a String to standard UTF-8 for printing and host use; a NULL string gives "". The
   caller frees the result. n*3+1 bytes cover three bytes per unit plus the terminator. */
char* standin_utf8_of(const Obj* s) {
    const jsize n = s != NULL ? s->length : 0;
    char* out = malloc((size_t)n * 3 + 1);
    size_t k = 0;
    for (jsize i = 0; i < n; ++i) {
        /* A high surrogate followed by a low one is joined into one code point and consumes both
           units. */
        unsigned long c = s->chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s->chars[i + 1] >= 0xDC00 &&
            s->chars[i + 1] <= 0xDFFF) {
            /* Inverse of the split in standin_new_string_utf8: 0xD83D, 0xDE00 give 0x10000 + (0x3D
               << 10) + 0x200 = 0x1F600. */
            c = 0x10000 + ((c - 0xD800) << 10) + (s->chars[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            /* An unpaired surrogate cannot be written as UTF-8, so it becomes U+FFFD. */
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out[k++] = (char)c;
        } else if (c < 0x800) {
            out[k++] = (char)(0xC0 | (c >> 6));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[k++] = (char)(0xE0 | (c >> 12));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        } else {
            out = realloc(out, (size_t)n * 3 + 2);
            out[k++] = (char)(0xF0 | (c >> 18));
            out[k++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[k++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[k++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[k] = '\0';
    return out;
}

/* Makes a Throwable of the class and makes it the thread's pending exception, replacing any
   already pending; a NULL message leaves text NULL, which ExceptionDescribe prints as no message. */
void standin_throw(Env* t, Class* cls, const char* message) {
    Obj* e = standin_new_object(cls, O_THROWABLE);
    e->text = message != NULL ? standin_new_string_utf8(message) : NULL;
    t->pending = e;
}

/* Resolves the class by its JNI name through standin_class before throwing. */
void standin_throw_named(Env* t, const char* className, const char* message) {
    standin_throw(t, standin_class(className), message);
}

/* ---- modified UTF-8, JNI's form of names and of NewStringUTF texts ------ */

/* UTF-16 of a modified UTF-8 text; length -1 when it is not valid. */
static jchar* decodeModified(const char* text, jsize* length) {
    /* Unlike the standard decoder, this one stops at any four-byte form or malformed byte and
       reports it through length -1. The returned buffer is allocated either way and callers free
       it. */
    const unsigned char* p = (const unsigned char*)text;
    jchar* out = malloc(sizeof(jchar) * (strlen(text) + 1));
    jsize n = 0;
    while (*p != 0) {
        /* ASCII bytes map one to one; a raw zero byte cannot appear because it ends the C string. */
        if (*p < 0x80) {
            out[n++] = *p++;
        } else if ((p[0] & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            /* Two-byte form: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. */
            const unsigned c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            if (c != 0 && c < 0x80) break; /* overlong, other than the NUL's C0 80 */
            out[n++] = (jchar)c;
            p += 2;
        } else if ((p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            /* Three-byte form, also used for each surrogate on its own; values below 0x800 would
               be overlong and are rejected. */
            const unsigned c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            if (c < 0x800) break;
            out[n++] = (jchar)c;
            p += 3;
        } else {
            break; /* a four-byte form or a stray byte: not modified UTF-8 */
        }
    }
    *length = *p == 0 ? n : -1;
    /* Stopping early leaves p on the offending byte, so only a full walk to the terminator yields
       a length. */
    return out;
}

/* Encodes UTF-16 units as modified UTF-8 and returns the byte count without a terminator; with out
   NULL it only counts, which callers use to size a buffer and then call again to fill it. */
static size_t encodeModified(const jchar* chars, jsize n, char* out) {
    size_t k = 0;
    for (jsize i = 0; i < n; ++i) {
        const unsigned c = chars[i];
        /* NUL is excluded here so that it falls into the two-byte branch and is written as C0 80,
           keeping the output free of zero bytes. */
        if (c != 0 && c < 0x80) {
            if (out) out[k] = (char)c;
            k += 1;
        } else if (c < 0x800) {
            /* U+00E9 gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9. */
            if (out) {
                out[k] = (char)(0xC0 | (c >> 6));
                out[k + 1] = (char)(0x80 | (c & 0x3F));
            }
            k += 2;
        } else {
            /* Every other unit, a lone surrogate included, takes three bytes; a supplementary
               character therefore costs six bytes here, two three-byte surrogates, where
               standin_utf8_of writes four. */
            if (out) {
                out[k] = (char)(0xE0 | (c >> 12));
                out[k + 1] = (char)(0x80 | ((c >> 6) & 0x3F));
                out[k + 2] = (char)(0x80 | (c & 0x3F));
            }
            k += 3;
        }
    }
    return k;
}

/* ---- references -------------------------------------------------------- */

#define REF_MAGIC 0x52454631u
/* Marks an Env made by attachThread; enter checks it after confirming the pointer is on the envs
   list. */
#define ENV_MAGIC 0x454E5631u
/* Each Env starts with this capacity; EnsureLocalCapacity and PushLocalFrame can only raise it. */
#define LOCAL_CAPACITY 16 /* what JNI guarantees without EnsureLocalCapacity */

/* A JNI reference handle is the address of one of these records, so a handle can be validated by
   checking that it falls on a record inside the pool. */
typedef struct Ref {
    unsigned magic;
    /* Chooses which Delete function may release it and whether an owner thread applies. */
    char kind;  /* 'L' local, 'G' global, 'W' weak global */
    /* A record leaves 'A' once and never returns, so late use can be reported with the reason it
       died. */
    char state; /* 'A' alive, 'D' deleted, 'F' its frame ended */
    /* The owner's frame depth when the local was made; PopLocalFrame ends the locals whose depth
       equals the frame being popped. Globals record 0. */
    short frame;
    /* NULL for global references, which any thread may use. */
    Env* owner; /* a local's thread */
    Obj* obj;
} Ref;

/* Never reused, so that a deleted reference stays recognisable. */
#define REF_POOL (1 << 18)
/* Slots are handed out in order and never freed, so the pool bounds how many references one
   process may ever create. */
static Ref refs[REF_POOL];
/* Number of slots handed out; also the end of the range refOf accepts. */
static size_t refCount;

/* Its address is the sentinel for "already reported": callers compare against &bad and must not
   read it as a real object. */
static Obj bad; /* what resolve answers for a reference it reported */

/* Takes the next unused slot, alive, tagged with the owner's current frame depth; running out
   aborts. */
static Ref* newRef(char kind, Env* owner, Obj* o) {
    if (refCount == REF_POOL) standin_unimplemented("(reference pool exhausted)");
    Ref* r = &refs[refCount++];
    r->magic = REF_MAGIC;
    r->kind = kind;
    r->state = 'A';
    r->owner = owner;
    /* Example: with one frame pushed the local records 1 and PopLocalFrame will end it; with none
       it records 0 and survives every pop. */
    r->frame = (short)(owner != NULL ? owner->frames : 0);
    r->obj = o;
    return r;
}

/* A null object gets no record and comes back as a null reference, which is how an absent result
   or no pending exception is returned. */
static jobject newLocal(Env* t, Obj* o) {
    if (o == NULL) return NULL;
    Ref* r = newRef('L', t, o);
    /* The warning fires once per Env, at the first local over capacity: with the default 16, the
       17th live local reports it, and later excess stays silent. */
    if (++t->locals > t->capacity && !t->capacityWarned) {
        t->capacityWarned = 1;
        standin_misuse(t, "(local references)",
                       "%d local references live at once, over the capacity of %d: a local "
                       "reference is not deleted",
                       t->locals, t->capacity);
    }
    return (jobject)r;
}

/* Accepts only addresses inside the used part of the pool that sit exactly on a record start and
   carry REF_MAGIC; anything else, including a pointer into the middle of a record, is NULL. */
static Ref* refOf(jobject h) {
    Ref* r = (Ref*)h;
    if (r < refs || r >= refs + refCount) return NULL;
    /* The byte offset from the pool start must be a whole number of records. */
    if (((uintptr_t)r - (uintptr_t)refs) % sizeof(Ref) != 0 || r->magic != REF_MAGIC) return NULL;
    return r;
}

/* Any kind other than 'L' or 'G' is named "weak global". */
static const char* refKindName(char kind) {
    return kind == 'L' ? "local" : kind == 'G' ? "global" : "weak global";
}

/* The object behind a reference, null for a null reference, or &bad after
 * reporting a misuse. */
static Obj* resolve(Env* t, const char* fn, jobject h, int nullAllowed) {
    /* Checks in order: null, foreign pointer, deleted, frame ended, local of another thread; the
       first failure is reported and yields &bad. nullAllowed decides whether a null reference is a
       legal argument or a misuse. */
    if (h == NULL) {
        if (nullAllowed) return NULL;
        standin_misuse(t, fn, "null reference passed where an object is required");
        return &bad;
    }
    Ref* r = refOf(h);
    if (r == NULL) {
        standin_misuse(t, fn, "%p is not a reference this VM made", (void*)h);
        return &bad;
    }
    if (r->state == 'D') {
        standin_misuse(t, fn, "%s reference used after it was deleted", refKindName(r->kind));
        return &bad;
    }
    if (r->state == 'F') {
        standin_misuse(t, fn,
                       "local reference used after its frame ended (PopLocalFrame or the "
                       "thread's detach)");
        return &bad;
    }
    if (r->kind == 'L' && r->owner != t) {
        standin_misuse(t, fn, "local reference of thread %lu used on another thread",
                       (unsigned long)r->owner->thread);
        return &bad;
    }
    return r->obj;
}

/* ---- threads ------------------------------------------------------------ */

static const struct JNINativeInterface_* functionTable(void);
/* Detached Envs stay on this list, so a stale JNIEnv is still recognised and reported as used
   after detach instead of as unknown. */
static Env* envs; /* every Env ever made, attached or not */

/* Reads the calling thread's Env from TLS; NULL means the thread is not attached. */
static Env* currentEnv(void) { return (Env*)TlsGetValue(envSlot); }

/* Linear search of every Env ever made; enter uses it before touching the Env's fields. */
static int knownEnv(const Env* t) {
    for (const Env* e = envs; e != NULL; e = e->next) {
        if (e == t) return 1;
    }
    return 0;
}

/* Creates a fresh Env for the calling thread, pushes it on envs and records it in TLS. A thread
   that attaches again after detaching gets a new Env, so the old JNIEnv pointer stays detached. */
static Env* attachThread(void) {
    Env* t = calloc(1, sizeof *t);
    t->functions = functionTable();
    t->magic = ENV_MAGIC;
    t->thread = GetCurrentThreadId();
    t->attached = 1;
    t->capacity = LOCAL_CAPACITY;
    t->next = envs;
    envs = t;
    /* From here currentEnv answers this Env, which GetEnv and a second attach rely on. */
    TlsSetValue(envSlot, t);
    standin_count("attach");
    return t;
}

/* Ends every live local of the thread as a real VM does at detach, marking them 'F' so later use
   reports "frame ended", then clears the pending exception and the TLS slot. The Env itself stays
   on envs. */
static void detachThread(Env* t) {
    int freed = 0;
    for (size_t i = 0; i < refCount; ++i) {
        /* Scans the whole pool because locals of every frame depth belong to this thread. */
        if (refs[i].kind == 'L' && refs[i].owner == t && refs[i].state == 'A') {
            refs[i].state = 'F';
            ++freed;
        }
    }
    /* Each freed local adds one to "locals-freed-by-detach", letting the host see how many the
       library left for detach to clean. */
    for (int i = 0; i < freed; ++i) standin_count("locals-freed-by-detach");
    t->attached = 0;
    t->locals = 0;
    t->pending = NULL;
    TlsSetValue(envSlot, NULL);
    standin_count("detach");
}

/* Every JNI function starts here: the lock, then the checks -Xcheck:jni
 * makes of the env and of the exception state. Null: do nothing more. */
static Env* enter(JNIEnv* env, const char* fn, int exceptionAllowed) {
    /* The lock is taken before any check and held on every return path, including the NULL ones,
       so every caller must call leave() whatever enter answers. */
    EnterCriticalSection(&lock);
    char counter[64];
    snprintf(counter, sizeof counter, "jni:%s", fn);
    /* Counted as "jni:<name>" before the checks, so calls rejected as misuses are still counted. */
    standin_count(counter);
    Env* t = (Env*)env;
    /* A JNIEnv is accepted only if it is on envs and carries ENV_MAGIC; otherwise the misuse has
       no thread Env to attach to. */
    if (t == NULL || !knownEnv(t) || t->magic != ENV_MAGIC) {
        standin_misuse(NULL, fn, "called with a JNIEnv pointer %p that this VM never handed out",
                       (void*)env);
        return NULL;
    }
    /* A JNIEnv belongs to the thread that attached; using it elsewhere is reported and the call
       does nothing. */
    if (t->thread != GetCurrentThreadId()) {
        standin_misuse(NULL, fn, "the JNIEnv of thread %lu used on thread %lu",
                       (unsigned long)t->thread, (unsigned long)GetCurrentThreadId());
        return NULL;
    }
    if (!t->attached) {
        standin_misuse(t, fn, "JNIEnv used after its thread detached");
        return NULL;
    }
    /* exceptionAllowed is 1 for the functions callable with an exception pending: the exception
       queries, ExceptionClear, ExceptionDescribe, the Delete and Release functions and the local
       frame functions. */
    if (!exceptionAllowed) {
        if (t->pending != NULL) {
            standin_misuse(t, fn, "JNI call made with exception pending (%s)",
                           t->pending->cls->name);
        }
        if (t->mustCheck != NULL) {
            standin_misuse(t, fn,
                           "JNI call made without checking exceptions when required to from %s",
                           t->mustCheck);
            t->mustCheck = NULL;
        }
    }
    return t;
}

/* Pairs with enter: releases the lock enter took, whatever enter returned. */
static void leave(void) { LeaveCriticalSection(&lock); }

/* Lets code outside this file take the same lock the JNI functions hold. */
void standin_lock(void) { EnterCriticalSection(&lock); }
void standin_unlock(void) { LeaveCriticalSection(&lock); }

/* ---- the class and method checks of calls -------------------------------- */

static Class* classArgument(Env* t, const char* fn, jclass h) {
    /* Resolves a class reference to the Class it stands for; NULL after any reported misuse,
       including a non-class object. */
    Obj* o = resolve(t, fn, h, 0);
    if (o == &bad) return NULL;
    if (o->kind != O_CLASS) {
        standin_misuse(t, fn, "a %s object passed where a class is required", o->cls->name);
        return NULL;
    }
    /* A class object's value field points back to its Class. */
    return o->value;
}

/* Whether a live reference holds the class, or an object of it. */
static int classHeld(const Class* c) {
    /* Counts local and global references but not weak ones, and only live ones; a reference to the
       class object itself or to any instance holds the class. */
    for (size_t i = 0; i < refCount; ++i) {
        if (refs[i].kind != 'W' && refs[i].state == 'A' &&
            (refs[i].obj == &c->object || refs[i].obj->cls == c)) {
            return 1;
        }
    }
    return 0;
}

static const Method* methodArgument(Env* t, const char* fn, jmethodID id) {
    const Method* m = (const Method*)id;
    if (m == NULL || !standin_valid_method(m)) {
        standin_misuse(t, fn, "%p is not a method ID of this VM", (void*)id);
        return NULL;
    }
    /* A method ID lives as long as its class: one whose loader is closed
     * and that nothing holds may be unloaded by the next collection. */
    if (m->owner->unloadable && !classHeld(m->owner)) {
        standin_misuse(t, fn,
                       "method ID of %s.%s used after its class loader was closed and the "
                       "class released: the class may have been unloaded",
                       m->owner->name, m->name);
        return NULL;
    }
    return m;
}

/* The character after ')' gives the return kind, with arrays counted as objects: "(I)[D" gives
   'L', "(Ljava/lang/String;)Z" gives 'Z'. A signature without ')' gives '?', which matches no
   call. */
static char returnKind(const char* signature) {
    const char* r = strchr(signature, ')');
    if (r == NULL) return '?';
    return r[1] == '[' ? 'L' : r[1];
}

/* Whether object `o` may be passed for the parameter type at `type`. */
static int fitsType(const Obj* o, const char* type, size_t length) {
    /* null fits every reference type, as in Java. */
    if (o == NULL) return 1;
    /* Arrays: only double[] and one-level object arrays are modelled; any other array type never
       fits. */
    if (type[0] == '[') {
        if (type[1] == 'D') return o->kind == O_DOUBLES;
        if (o->kind != O_OBJECTS) return 0;
        if (type[1] != 'L') return 0;
        char name[128];
        /* Drops "[L" and ";": for "[Ljava/lang/String;" with length 19 the element name is the 16
           characters from type+2, "java/lang/String". */
        snprintf(name, sizeof name, "%.*s", (int)(length - 3), type + 2);
        const Class* element = standin_class(name);
        return element != NULL && o->elementClass != NULL &&
               standin_is_subclass(o->elementClass, element);
    }
    char name[128];
    /* Drops "L" and ";": "Ljava/lang/String;" with length 18 gives the 16-character name from
       type+1. A class unknown to standin_class fits nothing. */
    snprintf(name, sizeof name, "%.*s", (int)(length - 2), type + 1);
    const Class* c = standin_class(name);
    return c != NULL && standin_is_subclass(o->cls, c);
}

/* Reads the arguments of `m` from `given` or `ap` into `out`, each object
 * resolved to its Obj. 0 after a misuse. */
static int readArguments(Env* t, const char* fn, const Method* m, const jvalue* given, va_list* ap,
                         jvalue* out, int capacity) {
    /* Walks the parameter list of the method's current signature one type at a time, taking each
       value from the jvalue array when given, else from the va_list. */
    const char* sig = standin_signature_of(m);
    const char* p = sig + 1;
    int i = 0;
    /* At most capacity parameters are read; more are reported instead of overrunning out. */
    while (*p != ')') {
        if (i == capacity) {
            standin_misuse(t, fn, "too many parameters in %s", sig);
            return 0;
        }
        const char* start = p;
        while (*p == '[') ++p;
        /* For a class type p moves to the ';', so the computed length includes it; for "[D" p
           stops on 'D' and the length is 2. */
        if (*p == 'L') p = strchr(p, ';');
        /* start and length describe the whole type, array brackets included, for fitsType and the
           misuse text. */
        const size_t length = (size_t)(p - start) + 1;
        /* Any array counts as an object argument; otherwise the first character is the primitive
           kind. */
        const char kind = *start == '[' ? 'L' : *start;
        ++p;
        jvalue v;
        memset(&v, 0, sizeof v);
        /* The A form supplies a full jvalue per parameter, so no promotion applies. */
        if (given != NULL) {
            v = given[i];
        } else {
            /* Variadic arguments arrive after C's default promotions: jboolean, jbyte, jchar and
               jshort as int and jfloat as double, so they are read in the promoted type and
               narrowed. */
            switch (kind) {
                case 'Z': v.z = (jboolean)va_arg(*ap, int); break;
                case 'B': v.b = (jbyte)va_arg(*ap, int); break;
                case 'C': v.c = (jchar)va_arg(*ap, int); break;
                case 'S': v.s = (jshort)va_arg(*ap, int); break;
                case 'I': v.i = va_arg(*ap, jint); break;
                case 'J': v.j = va_arg(*ap, jlong); break;
                case 'F': v.f = (jfloat)va_arg(*ap, double); break;
                case 'D': v.d = va_arg(*ap, double); break;
                default: v.l = va_arg(*ap, jobject); break;
            }
        }
        /* JNI allows only JNI_TRUE (1) and JNI_FALSE (0); a jboolean of 2 is reported and the call
           is abandoned. */
        if (kind == 'Z' && v.z != JNI_TRUE && v.z != JNI_FALSE) {
            standin_misuse(t, fn, "argument %d of %s%s is a jboolean of %d", i + 1, m->name, sig,
                           (int)v.z);
            return 0;
        }
        /* Object arguments must be valid references, null allowed, of a type that fits the
           parameter. */
        if (kind == 'L') {
            Obj* o = resolve(t, fn, v.l, 1);
            if (o == &bad) return 0;
            if (!fitsType(o, start, length)) {
                standin_misuse(t, fn, "argument %d of %s%s is a %s, not a %.*s", i + 1, m->name,
                               sig, o->cls->name, (int)length, start);
                return 0;
            }
            /* The method body receives Obj pointers in .l, not references, so it never resolves
               handles itself. */
            v.l = (jobject)o;
        }
        out[i++] = v;
    }
    return 1;
}

/* How a method is reached: through an object, through a class, or as a constructor of a new
   object. */
typedef enum { CALL_VIRTUAL, CALL_STATIC, CALL_NEW } CallKind;

/* The shared path of every Call and NewObject variant: enter, then checks of the method ID,
   static-ness, constructor-ness, return kind, target and arguments, each failure returning a
   zeroed result. Only when all pass does the method body run. */
static jvalue invoke(JNIEnv* env, const char* fn, char kind, CallKind how, jobject target,
                     jmethodID id, const jvalue* given, va_list* ap) {
    jvalue result;
    memset(&result, 0, sizeof result);
    /* exceptionAllowed 0: calling a method with an exception pending or an unchecked earlier call
       is reported. */
    Env* t = enter(env, fn, 0);
    if (t == NULL) goto out;
    const Method* m = methodArgument(t, fn, id);
    if (m == NULL) goto out;
    /* A static method called through Call<Type>Method, or an instance method through CallStatic,
       is reported. */
    if (m->isStatic != (how == CALL_STATIC)) {
        standin_misuse(t, fn, "%s.%s%s is %s", m->owner->name, m->name, m->signature,
                       m->isStatic ? "static" : "not static");
        goto out;
    }
    /* NewObject must name "<init>", and "<init>" may only be reached through NewObject. */
    if ((how == CALL_NEW) != (strcmp(m->name, "<init>") == 0)) {
        standin_misuse(t, fn, "%s.%s%s is %sa constructor", m->owner->name, m->name, m->signature,
                       how == CALL_NEW ? "not " : "");
        goto out;
    }
    const char* sig = standin_signature_of(m);
    /* The Call function's return type must match the signature: CallIntMethod on a method
       returning Z is reported. Constructors return V, so NewObject passes 'V'. */
    if (returnKind(sig) != kind) {
        standin_misuse(t, fn, "%s.%s%s does not return what %s returns", m->owner->name, m->name,
                       sig, fn);
        goto out;
    }
    /* self stays NULL until a target is checked, and becomes the receiver, or for static calls and
       constructors the class object. */
    Obj* self = NULL;
    if (how == CALL_VIRTUAL) {
        self = resolve(t, fn, target, 0);
        if (self == &bad) goto out;
        /* The receiver's class must be the method's class or a subclass. */
        if (!standin_is_subclass(self->cls, m->owner)) {
            standin_misuse(t, fn, "method %s.%s called on an object of class %s", m->owner->name,
                           m->name, self->cls->name);
            goto out;
        }
    } else {
        Class* c = classArgument(t, fn, (jclass)target);
        if (c == NULL) goto out;
        /* A static method may be called through a subclass, but a constructor only through exactly
           its own class. */
        if (how == CALL_STATIC ? !standin_is_subclass(c, m->owner) : c != m->owner) {
            standin_misuse(t, fn, "method %s.%s called through class %s", m->owner->name, m->name,
                           c->name);
            goto out;
        }
    }
    /* Holds at most 8 arguments; readArguments reports a method with more. */
    jvalue args[8];
    if (!readArguments(t, fn, m, given, ap, args, 8)) goto out;
    /* A static method or constructor sees the class it was called through. */
    if (how != CALL_VIRTUAL) self = resolve(t, fn, target, 0);
    /* The body gets the thread, the receiver or class object, and Obj arguments; it may throw by
       setting t->pending. */
    result = m->body(t, self, args);
    /* A pending exception makes the result zero, which for objects means null, as JNI specifies. */
    if (t->pending != NULL) memset(&result, 0, sizeof result);
    /* Object results and new objects come back as Obj pointers and are turned into locals of the
       caller; a null result gives no reference. */
    if (kind == 'L' || how == CALL_NEW) result.l = newLocal(t, (Obj*)result.l);
    /* After each call that reached the body, the library must check for an exception before its
       next JNI call; enter enforces this. */
    t->mustCheck = fn;
out:
    leave();
    return result;
}

/* Call<Type>Method, its V and A forms, for instance and static methods. */
#define VTS_CALLS(Type, jtype, kind, member)                                                    \
    static jtype JNICALL Call##Type##MethodV_(JNIEnv* env, jobject o, jmethodID m, va_list ap) { \
        va_list copy;                                                                        \
        va_copy(copy, ap);                                                                   \
        const jvalue r = invoke(env, "Call" #Type "MethodV", kind, CALL_VIRTUAL, o, m, NULL, &copy); \
        va_end(copy);                                                                        \
        return r.member;                                                                     \
    }                                                                                        \
    static jtype JNICALL Call##Type##Method_(JNIEnv* env, jobject o, jmethodID m, ...) {      \
        va_list ap;                                                                          \
        va_start(ap, m);                                                                     \
        const jvalue r = invoke(env, "Call" #Type "Method", kind, CALL_VIRTUAL, o, m, NULL, &ap); \
        va_end(ap);                                                                          \
        return r.member;                                                                     \
    }                                                                                        \
    static jtype JNICALL Call##Type##MethodA_(JNIEnv* env, jobject o, jmethodID m,           \
                                              const jvalue* a) {                             \
        return invoke(env, "Call" #Type "MethodA", kind, CALL_VIRTUAL, o, m, a, NULL).member; \
    }                                                                                        \
    static jtype JNICALL CallStatic##Type##MethodV_(JNIEnv* env, jclass c, jmethodID m,      \
                                                    va_list ap) {                            \
        va_list copy;                                                                        \
        va_copy(copy, ap);                                                                   \
        const jvalue r =                                                                     \
            invoke(env, "CallStatic" #Type "MethodV", kind, CALL_STATIC, c, m, NULL, &copy);  \
        va_end(copy);                                                                        \
        return r.member;                                                                     \
    }                                                                                        \
    static jtype JNICALL CallStatic##Type##Method_(JNIEnv* env, jclass c, jmethodID m, ...) { \
        va_list ap;                                                                          \
        va_start(ap, m);                                                                     \
        const jvalue r =                                                                     \
            invoke(env, "CallStatic" #Type "Method", kind, CALL_STATIC, c, m, NULL, &ap);     \
        va_end(ap);                                                                          \
        return r.member;                                                                     \
    }                                                                                        \
    static jtype JNICALL CallStatic##Type##MethodA_(JNIEnv* env, jclass c, jmethodID m,      \
                                                    const jvalue* a) {                       \
        return invoke(env, "CallStatic" #Type "MethodA", kind, CALL_STATIC, c, m, a, NULL).member; \
    }

VTS_CALLS(Object, jobject, 'L', l)
VTS_CALLS(Boolean, jboolean, 'Z', z)
VTS_CALLS(Int, jint, 'I', i)
VTS_CALLS(Double, jdouble, 'D', d)

static void JNICALL CallVoidMethodV_(JNIEnv* env, jobject o, jmethodID m, va_list ap) {
    /* invoke reads arguments through a pointer and advances it, so it works on a copy and the
       va_list this function received is left as it was. */
    va_list copy;
    va_copy(copy, ap);
    invoke(env, "CallVoidMethodV", 'V', CALL_VIRTUAL, o, m, NULL, &copy);
    va_end(copy);
}
static void JNICALL CallVoidMethod_(JNIEnv* env, jobject o, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    invoke(env, "CallVoidMethod", 'V', CALL_VIRTUAL, o, m, NULL, &ap);
    va_end(ap);
}
static void JNICALL CallVoidMethodA_(JNIEnv* env, jobject o, jmethodID m, const jvalue* a) {
    invoke(env, "CallVoidMethodA", 'V', CALL_VIRTUAL, o, m, a, NULL);
}
static void JNICALL CallStaticVoidMethodV_(JNIEnv* env, jclass c, jmethodID m, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    invoke(env, "CallStaticVoidMethodV", 'V', CALL_STATIC, c, m, NULL, &copy);
    va_end(copy);
}
static void JNICALL CallStaticVoidMethod_(JNIEnv* env, jclass c, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    invoke(env, "CallStaticVoidMethod", 'V', CALL_STATIC, c, m, NULL, &ap);
    va_end(ap);
}
static void JNICALL CallStaticVoidMethodA_(JNIEnv* env, jclass c, jmethodID m, const jvalue* a) {
    invoke(env, "CallStaticVoidMethodA", 'V', CALL_STATIC, c, m, a, NULL);
}
/* Passes 'V' because a constructor's signature returns void; the new object comes back through
   result.l, already a local reference. */
static jobject JNICALL NewObjectV_(JNIEnv* env, jclass c, jmethodID m, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    const jvalue r = invoke(env, "NewObjectV", 'V', CALL_NEW, c, m, NULL, &copy);
    va_end(copy);
    return r.l;
}
static jobject JNICALL NewObject_(JNIEnv* env, jclass c, jmethodID m, ...) {
    va_list ap;
    va_start(ap, m);
    const jvalue r = invoke(env, "NewObject", 'V', CALL_NEW, c, m, NULL, &ap);
    va_end(ap);
    return r.l;
}
static jobject JNICALL NewObjectA_(JNIEnv* env, jclass c, jmethodID m, const jvalue* a) {
    return invoke(env, "NewObjectA", 'V', CALL_NEW, c, m, a, NULL).l;
}

/* ---- version, classes, methods ------------------------------------------ */

static jint JNICALL GetVersion_(JNIEnv* env) {
    /* Answers 1.8 only for a valid JNIEnv; a rejected one gives 0. */
    Env* t = enter(env, "GetVersion", 0);
    leave();
    return t != NULL ? JNI_VERSION_1_8 : 0;
}

/* Rejects a NULL name or one that is not well-formed modified UTF-8, both reported; the decoded
   text is only needed for its length and freed at once. */
static int validName(Env* t, const char* fn, const char* what, const char* text) {
    if (text == NULL) {
        standin_misuse(t, fn, "null %s", what);
        return 0;
    }
    jsize length = 0;
    /* decodeModified always allocates, so the buffer is freed even when the text is invalid. */
    free(decodeModified(text, &length));
    if (length < 0) {
        standin_misuse(t, fn, "%s \"%s\" is not valid modified UTF-8", what, text);
        return 0;
    }
    return 1;
}

static jclass JNICALL FindClass_(JNIEnv* env, const char* name) {
    jclass result = NULL;
    Env* t = enter(env, "FindClass", 0);
    if (t == NULL || !validName(t, "FindClass", "class name", name)) goto out;
    /* A dotted name is reported, yet the lookup still runs with the name as given. */
    if (strchr(name, '.') != NULL) {
        standin_misuse(t, "FindClass", "class name \"%s\" is not in the JNI form (slashes)", name);
    }
    /* A missing class, or one hidden by the "no-session-class" injection, leaves
       NoClassDefFoundError pending and returns NULL. */
    Class* c = standin_find_class(name);
    if (c == NULL) {
        standin_throw_named(t, "java/lang/NoClassDefFoundError", name);
        goto out;
    }
    /* The result is a local reference to the class object embedded in the Class. */
    result = (jclass)newLocal(t, &c->object);
out:
    leave();
    return result;
}

/* Shared by GetMethodID and GetStaticMethodID: validates class, name and signature, then asks
   standin_lookup, which also honours removed methods and changed signatures set by the host. */
static jmethodID lookupMethod(JNIEnv* env, const char* fn, jclass cls, const char* name,
                              const char* sig, int isStatic) {
    jmethodID result = NULL;
    Env* t = enter(env, fn, 0);
    if (t == NULL) goto out;
    Class* c = classArgument(t, fn, cls);
    if (c == NULL || !validName(t, fn, "method name", name) ||
        !validName(t, fn, "signature", sig)) {
        goto out;
    }
    /* A signature must start with '(' and contain ')'; returnKind and readArguments rely on both. */
    if (sig[0] != '(' || strchr(sig, ')') == NULL) {
        standin_misuse(t, fn, "\"%s\" is not a method signature", sig);
        goto out;
    }
    /* A missing method leaves NoSuchMethodError pending with the method name as its message and
       returns NULL. */
    const Method* m = standin_lookup(c, name, sig, isStatic);
    if (m == NULL) {
        standin_throw_named(t, "java/lang/NoSuchMethodError", name);
        goto out;
    }
    /* The ID handed out is the Method pointer; methodArgument checks it on every use. */
    result = (jmethodID)m;
out:
    leave();
    return result;
}

static jmethodID JNICALL GetMethodID_(JNIEnv* env, jclass c, const char* name, const char* sig) {
    return lookupMethod(env, "GetMethodID", c, name, sig, 0);
}
static jmethodID JNICALL GetStaticMethodID_(JNIEnv* env, jclass c, const char* name,
                                            const char* sig) {
    return lookupMethod(env, "GetStaticMethodID", c, name, sig, 1);
}

/* Returns a new local to the object's class object; a null or stale reference is reported and
   gives NULL. */
static jclass JNICALL GetObjectClass_(JNIEnv* env, jobject o) {
    jclass result = NULL;
    Env* t = enter(env, "GetObjectClass", 0);
    if (t == NULL) goto out;
    Obj* obj = resolve(t, "GetObjectClass", o, 0);
    if (obj != &bad) result = (jclass)newLocal(t, &obj->cls->object);
out:
    leave();
    return result;
}

static jboolean JNICALL IsInstanceOf_(JNIEnv* env, jobject o, jclass c) {
    jboolean result = JNI_FALSE;
    Env* t = enter(env, "IsInstanceOf", 0);
    if (t == NULL) goto out;
    /* Both arguments are resolved before either result is tested, so a bad object and a bad class
       are each reported. */
    Obj* obj = resolve(t, "IsInstanceOf", o, 1);
    Class* cls = classArgument(t, "IsInstanceOf", c);
    if (obj == &bad || cls == NULL) goto out;
    /* As JNI specifies, null is an instance of every class. */
    result = (jboolean)(obj == NULL || standin_is_subclass(obj->cls, cls));
out:
    leave();
    return result;
}

/* ---- exceptions --------------------------------------------------------- */

static jint JNICALL Throw_(JNIEnv* env, jthrowable e) {
    /* Makes an existing Throwable object the pending exception; only an object created as
       O_THROWABLE qualifies. */
    jint result = JNI_ERR;
    Env* t = enter(env, "Throw", 0);
    if (t == NULL) goto out;
    Obj* o = resolve(t, "Throw", e, 0);
    if (o == &bad) goto out;
    if (o->kind != O_THROWABLE) {
        standin_misuse(t, "Throw", "a %s is not a Throwable", o->cls->name);
        goto out;
    }
    /* The Obj is kept, not the reference, so the exception stays pending after the caller deletes
       its reference. */
    t->pending = o;
    result = JNI_OK;
out:
    leave();
    return result;
}

/* The class must derive from java/lang/Throwable; standin_throw then builds the exception with the
   message. */
static jint JNICALL ThrowNew_(JNIEnv* env, jclass c, const char* message) {
    jint result = JNI_ERR;
    Env* t = enter(env, "ThrowNew", 0);
    if (t == NULL) goto out;
    Class* cls = classArgument(t, "ThrowNew", c);
    if (cls == NULL) goto out;
    if (!standin_is_subclass(cls, standin_class("java/lang/Throwable"))) {
        standin_misuse(t, "ThrowNew", "%s is not a Throwable", cls->name);
        goto out;
    }
    standin_throw(t, cls, message);
    result = JNI_OK;
out:
    leave();
    return result;
}

/* Returns a new local to the pending exception, or NULL when none is pending; the exception stays
   pending. */
static jthrowable JNICALL ExceptionOccurred_(JNIEnv* env) {
    jthrowable result = NULL;
    Env* t = enter(env, "ExceptionOccurred", 1);
    if (t == NULL) goto out;
    /* Querying satisfies the check demanded by the last method call. */
    t->mustCheck = NULL;
    result = (jthrowable)newLocal(t, t->pending);
out:
    leave();
    return result;
}

static jboolean JNICALL ExceptionCheck_(JNIEnv* env) {
    jboolean result = JNI_FALSE;
    Env* t = enter(env, "ExceptionCheck", 1);
    if (t == NULL) goto out;
    t->mustCheck = NULL;
    /* Reports only whether an exception is pending; it neither clears it nor creates a reference. */
    result = (jboolean)(t->pending != NULL);
out:
    leave();
    return result;
}

/* Clears both the pending exception and the demand for a check. */
static void JNICALL ExceptionClear_(JNIEnv* env) {
    Env* t = enter(env, "ExceptionClear", 1);
    if (t != NULL) {
        t->mustCheck = NULL;
        t->pending = NULL;
    }
    leave();
}

/* Prints the pending exception's class and message to stderr, then clears it; with nothing pending
   it does nothing. */
static void JNICALL ExceptionDescribe_(JNIEnv* env) {
    Env* t = enter(env, "ExceptionDescribe", 1);
    if (t != NULL && t->pending != NULL) {
        /* standin_utf8_of allocates; the copy is freed after printing. */
        char* message = t->pending->text != NULL ? standin_utf8_of(t->pending->text) : NULL;
        fprintf(stderr, "Exception in thread %lu %s%s%s\n", (unsigned long)t->thread,
                t->pending->cls->name, message != NULL ? ": " : "", message != NULL ? message : "");
        free(message);
        t->pending = NULL; /* as the VM's: describing clears it */
    }
    leave();
}

/* The library calling FatalError ends the test: the message is printed, then the process aborts
   with the call named. */
static void JNICALL FatalError_(JNIEnv* env, const char* message) {
    (void)env;
    fprintf(stderr, "jvm.dll stand-in: FatalError: %s\n", message != NULL ? message : "");
    standin_unimplemented("FatalError (called by the library)");
}

/* ---- references --------------------------------------------------------- */

static jobject JNICALL NewGlobalRef_(JNIEnv* env, jobject o) {
    /* A global reference has no owner and frame 0, so any thread may use it and no frame pop ends
       it; a null argument gives a null result. */
    jobject result = NULL;
    Env* t = enter(env, "NewGlobalRef", 0);
    if (t == NULL) goto out;
    Obj* obj = resolve(t, "NewGlobalRef", o, 1);
    if (obj != &bad && obj != NULL) result = (jobject)newRef('G', NULL, obj);
out:
    leave();
    return result;
}

/* Makes a second local to the same object; the new one counts toward the calling thread's
   capacity. */
static jobject JNICALL NewLocalRef_(JNIEnv* env, jobject o) {
    jobject result = NULL;
    Env* t = enter(env, "NewLocalRef", 0);
    if (t == NULL) goto out;
    Obj* obj = resolve(t, "NewLocalRef", o, 1);
    if (obj != &bad) result = newLocal(t, obj);
out:
    leave();
    return result;
}

/* Shared by DeleteGlobalRef and DeleteLocalRef, with the kind the function may delete. A null
   handle is ignored, as JNI allows. */
static void deleteRef(JNIEnv* env, const char* fn, jobject h, char kind) {
    /* exceptionAllowed 1: references may be deleted while an exception is pending. */
    Env* t = enter(env, fn, 1);
    if (t == NULL || h == NULL) goto out;
    Ref* r = refOf(h);
    if (r == NULL) {
        standin_misuse(t, fn, "%p is not a reference this VM made", (void*)h);
    } else if (r->kind != kind) {
        standin_misuse(t, fn, "a %s reference passed to %s", refKindName(r->kind), fn);
    } else if (r->state == 'D') {
        standin_misuse(t, fn, "%s reference deleted twice", refKindName(r->kind));
    } else if (r->state == 'F') {
        standin_misuse(t, fn, "local reference deleted after its frame ended");
    } else if (kind == 'L' && r->owner != t) {
        standin_misuse(t, fn, "local reference of thread %lu deleted on another thread",
                       (unsigned long)r->owner->thread);
    } else {
        r->state = 'D';
        /* Only locals count toward the live-local total that capacity is checked against. */
        if (kind == 'L') --t->locals;
    }
out:
    leave();
}

static void JNICALL DeleteGlobalRef_(JNIEnv* env, jobject o) {
    deleteRef(env, "DeleteGlobalRef", o, 'G');
}
static void JNICALL DeleteLocalRef_(JNIEnv* env, jobject o) {
    deleteRef(env, "DeleteLocalRef", o, 'L');
}

/* Two null references compare equal; a reported misuse on either argument gives JNI_FALSE. */
static jboolean JNICALL IsSameObject_(JNIEnv* env, jobject a, jobject b) {
    jboolean result = JNI_FALSE;
    Env* t = enter(env, "IsSameObject", 0);
    if (t == NULL) goto out;
    Obj* x = resolve(t, "IsSameObject", a, 1);
    Obj* y = resolve(t, "IsSameObject", b, 1);
    result = (jboolean)(x != &bad && y != &bad && x == y);
out:
    leave();
    return result;
}

/* Raises capacity so the requested number of further locals fit: with 10 live and capacity 16,
   asking for 10 makes it 20. Capacity never shrinks, and any valid env gets JNI_OK. */
static jint JNICALL EnsureLocalCapacity_(JNIEnv* env, jint capacity) {
    Env* t = enter(env, "EnsureLocalCapacity", 0);
    if (t != NULL && capacity > 0 && t->locals + capacity > t->capacity) {
        t->capacity = t->locals + capacity;
    }
    leave();
    return t != NULL ? JNI_OK : JNI_ERR;
}

/* Opens a frame: locals made from now on record the new depth and end at the matching
   PopLocalFrame. The requested capacity raises the limit as EnsureLocalCapacity does. */
static jint JNICALL PushLocalFrame_(JNIEnv* env, jint capacity) {
    Env* t = enter(env, "PushLocalFrame", 1);
    if (t != NULL) {
        ++t->frames;
        if (capacity > 0 && t->locals + capacity > t->capacity) t->capacity = t->locals + capacity;
    }
    leave();
    return t != NULL ? JNI_OK : JNI_ERR;
}

/* Ends the innermost frame's locals and returns a new local for keep in the enclosing frame; NULL
   keep returns NULL. */
static jobject JNICALL PopLocalFrame_(JNIEnv* env, jobject keep) {
    jobject result = NULL;
    Env* t = enter(env, "PopLocalFrame", 1);
    if (t == NULL) goto out;
    /* A pop without a matching push is reported and changes nothing. */
    if (t->frames == 0) {
        standin_misuse(t, "PopLocalFrame", "no frame was pushed");
        goto out;
    }
    /* keep is resolved before the frame's locals end, so a keep made inside the popped frame is
       still readable. */
    Obj* kept = resolve(t, "PopLocalFrame", keep, 1);
    /* Only locals made at the current depth end: with one frame pushed, locals made at depth 0
       survive. */
    for (size_t i = 0; i < refCount; ++i) {
        if (refs[i].kind == 'L' && refs[i].owner == t && refs[i].state == 'A' &&
            refs[i].frame == t->frames) {
            refs[i].state = 'F';
            --t->locals;
        }
    }
    /* Lowered before the kept local is made, so that local belongs to the enclosing frame. */
    --t->frames;
    if (kept != &bad) result = newLocal(t, kept);
out:
    leave();
    return result;
}

/* Unlike other functions, an unknown or dead reference is not reported: it is answered with
   JNIInvalidRefType, as JNI specifies. */
static jobjectRefType JNICALL GetObjectRefType_(JNIEnv* env, jobject o) {
    jobjectRefType result = JNIInvalidRefType;
    Env* t = enter(env, "GetObjectRefType", 0);
    if (t == NULL) goto out;
    Ref* r = refOf(o);
    if (r != NULL && r->state == 'A') {
        result = r->kind == 'L' ? JNILocalRefType : r->kind == 'G' ? JNIGlobalRefType
                                                                    : JNIWeakGlobalRefType;
    }
out:
    leave();
    return result;
}

/* ---- strings ------------------------------------------------------------- */

static Obj* stringArgument(Env* t, const char* fn, jstring s) {
    /* Resolves a reference and insists on a String object; NULL after any reported misuse. */
    Obj* o = resolve(t, fn, s, 0);
    if (o == &bad) return NULL;
    if (o->kind != O_STRING) {
        standin_misuse(t, fn, "a %s passed where a String is required", o->cls->name);
        return NULL;
    }
    return o;
}

/* Copies the units into a new String; a negative length, or NULL chars with a positive length, is
   reported. Zero units with NULL chars gives an empty string. */
static jstring JNICALL NewString_(JNIEnv* env, const jchar* chars, jsize length) {
    jstring result = NULL;
    Env* t = enter(env, "NewString", 0);
    if (t == NULL) goto out;
    if (length < 0 || (chars == NULL && length > 0)) {
        standin_misuse(t, "NewString", "%d characters at %p", (int)length, (const void*)chars);
        goto out;
    }
    result = (jstring)newLocal(t, standin_new_string(chars, length));
out:
    leave();
    return result;
}

/* Builds a String from modified UTF-8; text that is not valid modified UTF-8 is reported and gives
   NULL. */
static jstring JNICALL NewStringUTF_(JNIEnv* env, const char* text) {
    jstring result = NULL;
    Env* t = enter(env, "NewStringUTF", 0);
    /* A NULL text returns NULL without a misuse being reported. */
    if (t == NULL || text == NULL) goto out;
    jsize length = 0;
    jchar* chars = decodeModified(text, &length);
    if (length < 0) {
        standin_misuse(t, "NewStringUTF", "input is not valid Modified UTF-8");
    } else {
        result = (jstring)newLocal(t, standin_new_string(chars, length));
    }
    free(chars);
out:
    leave();
    return result;
}

static jsize JNICALL GetStringLength_(JNIEnv* env, jstring s) {
    jsize result = 0;
    Env* t = enter(env, "GetStringLength", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringLength", s) : NULL;
    if (o != NULL) result = o->length;
    leave();
    return result;
}

/* The byte length of the modified UTF-8 form, without a terminator: "é" gives 2 and an embedded
   NUL also 2. */
static jsize JNICALL GetStringUTFLength_(JNIEnv* env, jstring s) {
    jsize result = 0;
    Env* t = enter(env, "GetStringUTFLength", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringUTFLength", s) : NULL;
    if (o != NULL) result = (jsize)encodeModified(o->chars, o->length, NULL);
    leave();
    return result;
}

/* True when the region [start, start+length) lies within size: start 3, length 2, size 5 fits;
   start 4, length 2 does not, since 2 > 5-4. Subtracting from size avoids ever computing start +
   length. */
static int regionFits(jsize start, jsize length, jsize size) {
    return start >= 0 && length >= 0 && start <= size && length <= size - start;
}

/* Copies UTF-16 units out of a String; an out-of-range region leaves
   StringIndexOutOfBoundsException pending instead of a misuse. */
static void JNICALL GetStringRegion_(JNIEnv* env, jstring s, jsize start, jsize length,
                                     jchar* buffer) {
    Env* t = enter(env, "GetStringRegion", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringRegion", s) : NULL;
    if (o == NULL) goto out;
    if (!regionFits(start, length, o->length)) {
        standin_throw_named(t, "java/lang/StringIndexOutOfBoundsException", NULL);
    } else if (length > 0) {
        /* A NULL buffer is reported only when units would be copied; a zero-length region needs no
           buffer. */
        if (buffer == NULL) {
            standin_misuse(t, "GetStringRegion", "null buffer");
        } else {
            memcpy(buffer, o->chars + start, sizeof(jchar) * (size_t)length);
        }
    }
out:
    leave();
}

/* start and length count UTF-16 units; the buffer receives their modified UTF-8 form plus a
   terminator, so the caller must size it with GetStringUTFLength-style counting. */
static void JNICALL GetStringUTFRegion_(JNIEnv* env, jstring s, jsize start, jsize length,
                                        char* buffer) {
    Env* t = enter(env, "GetStringUTFRegion", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringUTFRegion", s) : NULL;
    if (o == NULL) goto out;
    if (!regionFits(start, length, o->length)) {
        standin_throw_named(t, "java/lang/StringIndexOutOfBoundsException", NULL);
    } else if (buffer == NULL) {
        /* Even a zero-length region writes the terminator, so a NULL buffer is always reported. */
        standin_misuse(t, "GetStringUTFRegion", "null buffer");
    } else {
        /* The encoder returns the byte count, which is where the terminator goes. */
        buffer[encodeModified(o->chars + start, length, buffer)] = '\0';
    }
out:
    leave();
}

/* Buffers handed out by Get*Chars, each to be given back once. */
typedef struct Lent {
    /* The memory handed to the library; the lookup on release compares this address. */
    void* buffer;
    /* The String object lent from; release must name the same object, through any reference to it. */
    Obj* string;
    /* 1 for GetStringUTFChars, 0 for GetStringChars; releasing through the other Release function
       is reported. */
    int utf;
    struct Lent* next;
} Lent;
/* Head of the list of buffers handed out and not yet given back, newest first. */
static Lent* lent;

/* Records a buffer so its release can be matched to the string and function that lent it. */
static void lend(void* buffer, Obj* string, int utf) {
    Lent* l = malloc(sizeof *l);
    l->buffer = buffer;
    l->string = string;
    l->utf = utf;
    l->next = lent;
    lent = l;
}

/* Finds the buffer, reports a mismatch of string or flavour, but still unlinks and frees it; a
   buffer not on the list, e.g. released twice, is reported. */
static void giveBack(Env* t, const char* fn, jstring s, const void* buffer, int utf) {
    Obj* o = resolve(t, fn, s, 0);
    if (o == &bad) return;
    for (Lent** p = &lent; *p != NULL; p = &(*p)->next) {
        if ((*p)->buffer == buffer) {
            Lent* l = *p;
            /* Mismatch is reported but the release still happens, so a second release of the same
               buffer is then reported as not lent. */
            if (l->string != o || l->utf != utf) {
                standin_misuse(t, fn, "the buffer was lent for another string or by another "
                                      "function");
            }
            *p = l->next;
            free(l->buffer);
            free(l);
            return;
        }
    }
    standin_misuse(t, fn, "%p is not a buffer this VM lent (released twice?)", buffer);
}

/* Lends a fresh NUL-terminated modified UTF-8 copy; the first encode sizes the buffer, the second
   fills it. */
static const char* JNICALL GetStringUTFChars_(JNIEnv* env, jstring s, jboolean* isCopy) {
    char* result = NULL;
    Env* t = enter(env, "GetStringUTFChars", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringUTFChars", s) : NULL;
    if (o == NULL) goto out;
    result = malloc(encodeModified(o->chars, o->length, NULL) + 1);
    result[encodeModified(o->chars, o->length, result)] = '\0';
    lend(result, o, 1);
    /* Every buffer is a copy, so *isCopy is always JNI_TRUE. */
    if (isCopy != NULL) *isCopy = JNI_TRUE;
out:
    leave();
    return result;
}

static void JNICALL ReleaseStringUTFChars_(JNIEnv* env, jstring s, const char* chars) {
    Env* t = enter(env, "ReleaseStringUTFChars", 1);
    if (t != NULL) giveBack(t, "ReleaseStringUTFChars", s, chars, 1);
    leave();
}

/* Lends a copy of the UTF-16 units; like the real call, no terminator is promised. */
static const jchar* JNICALL GetStringChars_(JNIEnv* env, jstring s, jboolean* isCopy) {
    jchar* result = NULL;
    Env* t = enter(env, "GetStringChars", 0);
    Obj* o = t != NULL ? stringArgument(t, "GetStringChars", s) : NULL;
    if (o == NULL) goto out;
    /* One spare unit keeps the allocation above zero bytes for an empty string. */
    result = malloc(sizeof(jchar) * (size_t)(o->length + 1));
    memcpy(result, o->chars, sizeof(jchar) * (size_t)o->length);
    lend(result, o, 0);
    if (isCopy != NULL) *isCopy = JNI_TRUE;
out:
    leave();
    return result;
}

/* exceptionAllowed 1: release is legal with an exception pending. */
static void JNICALL ReleaseStringChars_(JNIEnv* env, jstring s, const jchar* chars) {
    Env* t = enter(env, "ReleaseStringChars", 1);
    if (t != NULL) giveBack(t, "ReleaseStringChars", s, chars, 0);
    leave();
}

/* ---- arrays --------------------------------------------------------------- */

static Obj* arrayArgument(Env* t, const char* fn, jarray a, ObjKind kind) {
    /* Resolves an array argument of the kind asked for; asking for O_PLAIN also accepts a double
       array or an object array, as GetArrayLength needs. */
    Obj* o = resolve(t, fn, a, 0);
    if (o == &bad) return NULL;
    if (o->kind != kind && !(kind == O_PLAIN && (o->kind == O_DOUBLES || o->kind == O_OBJECTS))) {
        standin_misuse(t, fn, "a %s passed where %s is required", o->cls->name,
                       kind == O_DOUBLES ? "a double[]" : kind == O_OBJECTS ? "an Object[]"
                                                                              : "an array");
        return NULL;
    }
    return o;
}

static jsize JNICALL GetArrayLength_(JNIEnv* env, jarray a) {
    jsize result = 0;
    Env* t = enter(env, "GetArrayLength", 0);
    Obj* o = t != NULL ? arrayArgument(t, "GetArrayLength", a, O_PLAIN) : NULL;
    if (o != NULL) result = o->length;
    leave();
    return result;
}

/* A negative length leaves NegativeArraySizeException pending; otherwise the array starts all
   zeros. */
static jdoubleArray JNICALL NewDoubleArray_(JNIEnv* env, jsize length) {
    jdoubleArray result = NULL;
    Env* t = enter(env, "NewDoubleArray", 0);
    if (t == NULL) goto out;
    if (length < 0) {
        standin_throw_named(t, "java/lang/NegativeArraySizeException", NULL);
        goto out;
    }
    Obj* o = standin_new_object(standin_double_array_class(), O_DOUBLES);
    o->length = length;
    /* A zero-length array still gets one slot, so doubles is allocated for every array. */
    o->doubles = calloc((size_t)(length > 0 ? length : 1), sizeof(jdouble));
    result = (jdoubleArray)newLocal(t, o);
out:
    leave();
    return result;
}

/* One body for Get and Set of a double array region: out is filled for Get, in is copied from for
   Set. */
static void doubleRegion(JNIEnv* env, const char* fn, jdoubleArray a, jsize start, jsize length,
                         jdouble* out, const jdouble* in) {
    Env* t = enter(env, fn, 0);
    Obj* o = t != NULL ? arrayArgument(t, fn, a, O_DOUBLES) : NULL;
    if (o == NULL) goto out;
    /* Bounds are checked before the buffer, so an out-of-range call with a NULL buffer throws
       ArrayIndexOutOfBoundsException rather than reporting. */
    if (!regionFits(start, length, o->length)) {
        standin_throw_named(t, "java/lang/ArrayIndexOutOfBoundsException", NULL);
    } else if (length > 0 && (out == NULL && in == NULL)) {
        standin_misuse(t, fn, "null buffer");
    } else if (length > 0) {
        /* Get copies from the array into out. */
        if (out != NULL) memcpy(out, o->doubles + start, sizeof(jdouble) * (size_t)length);
        /* Set copies from in into the array. */
        if (in != NULL) memcpy(o->doubles + start, in, sizeof(jdouble) * (size_t)length);
    }
out:
    leave();
}

static void JNICALL GetDoubleArrayRegion_(JNIEnv* env, jdoubleArray a, jsize start, jsize length,
                                          jdouble* buffer) {
    doubleRegion(env, "GetDoubleArrayRegion", a, start, length, buffer, NULL);
}
static void JNICALL SetDoubleArrayRegion_(JNIEnv* env, jdoubleArray a, jsize start, jsize length,
                                          const jdouble* buffer) {
    doubleRegion(env, "SetDoubleArrayRegion", a, start, length, NULL, buffer);
}

/* Every element starts as initial (or null); initial must be an instance of the element class,
   else ArrayStoreException is pending. */
static jobjectArray JNICALL NewObjectArray_(JNIEnv* env, jsize length, jclass element,
                                            jobject initial) {
    jobjectArray result = NULL;
    Env* t = enter(env, "NewObjectArray", 0);
    if (t == NULL) goto out;
    /* Both class and initial are resolved before either is tested, so both can be reported. */
    Class* c = classArgument(t, "NewObjectArray", element);
    Obj* first = resolve(t, "NewObjectArray", initial, 1);
    if (c == NULL || first == &bad) goto out;
    if (length < 0) {
        standin_throw_named(t, "java/lang/NegativeArraySizeException", NULL);
        goto out;
    }
    if (first != NULL && !standin_is_subclass(first->cls, c)) {
        standin_throw_named(t, "java/lang/ArrayStoreException", first->cls->name);
        goto out;
    }
    Obj* o = standin_new_object(standin_object_array_class(), O_OBJECTS);
    o->length = length;
    o->elementClass = c;
    o->elements = calloc((size_t)(length > 0 ? length : 1), sizeof(Obj*));
    /* Elements hold Obj pointers, not references, so they outlive the caller's references. */
    for (jsize i = 0; i < length; ++i) o->elements[i] = first;
    result = (jobjectArray)newLocal(t, o);
out:
    leave();
    return result;
}

/* Out-of-range indices throw; otherwise a new local is made on each call, or NULL for a null
   element. */
static jobject JNICALL GetObjectArrayElement_(JNIEnv* env, jobjectArray a, jsize index) {
    jobject result = NULL;
    Env* t = enter(env, "GetObjectArrayElement", 0);
    Obj* o = t != NULL ? arrayArgument(t, "GetObjectArrayElement", a, O_OBJECTS) : NULL;
    if (o == NULL) goto out;
    if (index < 0 || index >= o->length) {
        standin_throw_named(t, "java/lang/ArrayIndexOutOfBoundsException", NULL);
    } else {
        result = newLocal(t, o->elements[index]);
    }
out:
    leave();
    return result;
}

static void JNICALL SetObjectArrayElement_(JNIEnv* env, jobjectArray a, jsize index, jobject v) {
    Env* t = enter(env, "SetObjectArrayElement", 0);
    Obj* o = t != NULL ? arrayArgument(t, "SetObjectArrayElement", a, O_OBJECTS) : NULL;
    /* value is only resolved when the array passed; otherwise &bad makes the function stop without
       reporting value too. */
    Obj* value = o != NULL ? resolve(t, "SetObjectArrayElement", v, 1) : &bad;
    if (o == NULL || value == &bad) goto out;
    if (index < 0 || index >= o->length) {
        standin_throw_named(t, "java/lang/ArrayIndexOutOfBoundsException", NULL);
    } else if (value != NULL && !standin_is_subclass(value->cls, o->elementClass)) {
        standin_throw_named(t, "java/lang/ArrayStoreException", value->cls->name);
    } else {
        /* Stores the Obj, checked against the element class the array was created with. */
        o->elements[index] = value;
    }
out:
    leave();
}

/* ---- the invocation interface -------------------------------------------- */

typedef struct {
    /* Matches JavaVM's layout in jni.h: a single pointer to the invocation table. */
    const struct JNIInvokeInterface_* functions;
} Vm;
/* The only JavaVM there is; its address is what JNI_CreateJavaVM and JNI_GetCreatedJavaVMs hand
   out and validVm accepts. */
static Vm vm;
/* Set once by JNI_CreateJavaVM and not cleared here, so a second creation gets JNI_EEXIST. */
static int vmCreated;
/* Flags set by vtstandin_inject and cleared by vtstandin_reset; each makes one invocation function
   fail as its control comment describes. */
static int injectNoVm, injectListFails, injectGetEnvFails, injectAttachRefused;
/* Not static: the class lookup outside this file reads it to hide the session class. */
int standin_injected_no_session_class;

/* Accepts only the one Vm, and only after creation; anything else is reported against the calling
   thread. */
static int validVm(JavaVM* given, const char* fn) {
    if ((void*)given != (void*)&vm || !vmCreated) {
        standin_misuse(currentEnv(), fn, "%p is not the JavaVM this VM handed out", (void*)given);
        return 0;
    }
    return 1;
}

/* Versions jni.h defines up to 10; anything else, e.g. 0 or a made-up value, is unknown and
   answered with JNI_EVERSION. */
static int knownVersion(jint version) {
    return version == JNI_VERSION_1_1 || version == JNI_VERSION_1_2 ||
           version == JNI_VERSION_1_4 || version == JNI_VERSION_1_6 ||
           version == JNI_VERSION_1_8 || version == JNI_VERSION_9 || version == JNI_VERSION_10;
}

/* Answers in the order the checks run: bad VM or NULL penv gives JNI_ERR, an injected failure or
   unknown version JNI_EVERSION, an unattached thread JNI_EDETACHED, else the thread's env. */
static jint JNICALL GetEnv_(JavaVM* given, void** penv, jint version) {
    EnterCriticalSection(&lock);
    jint result = JNI_ERR;
    if (!validVm(given, "GetEnv")) goto out;
    if (penv == NULL) {
        standin_misuse(currentEnv(), "GetEnv", "null result pointer");
        goto out;
    }
    *penv = NULL;
    /* *penv has already been set to NULL, so every failure after this point leaves it NULL. */
    if (injectGetEnvFails || !knownVersion(version)) {
        result = JNI_EVERSION;
        goto out;
    }
    Env* t = currentEnv();
    /* GetEnv never attaches; the caller must call AttachCurrentThread itself. */
    if (t == NULL) {
        result = JNI_EDETACHED;
        goto out;
    }
    *penv = t;
    result = JNI_OK;
out:
    LeaveCriticalSection(&lock);
    return result;
}

/* A daemon differs from other threads only in that the VM's end does not
 * wait for it; the stand-in has no end to wait at, so it only counts them. */
static jint attach(JavaVM* given, void** penv, void* args, const char* fn, int daemon) {
    /* Attach args are optional; when given, their version must be known and at least 1.2. */
    EnterCriticalSection(&lock);
    jint result = JNI_ERR;
    if (!validVm(given, fn)) goto out;
    if (penv == NULL) {
        standin_misuse(currentEnv(), fn, "null result pointer");
        goto out;
    }
    if (args != NULL) {
        const JavaVMAttachArgs* a = (const JavaVMAttachArgs*)args;
        /* JNI_VERSION_1_1 is known but refused, as attaching needs 1.2 or later. */
        if (!knownVersion(a->version) || a->version < JNI_VERSION_1_2) {
            result = JNI_EVERSION;
            goto out;
        }
    }
    /* A thread already attached gets its existing env back, even with "attach-refused" injected,
       and nothing is counted. */
    Env* t = currentEnv();
    if (t != NULL) { /* attached already: the same env, as the VM answers */
        *penv = t;
        result = JNI_OK;
        goto out;
    }
    /* An injected refusal answers JNI_ERR and leaves *penv untouched. */
    if (injectAttachRefused) goto out;
    *penv = attachThread();
    /* Daemon attaches count both "attach" and "attach-daemon". */
    if (daemon) standin_count("attach-daemon");
    result = JNI_OK;
out:
    LeaveCriticalSection(&lock);
    return result;
}

static jint JNICALL AttachCurrentThread_(JavaVM* given, void** penv, void* args) {
    return attach(given, penv, args, "AttachCurrentThread", 0);
}

static jint JNICALL AttachCurrentThreadAsDaemon_(JavaVM* given, void** penv, void* args) {
    return attach(given, penv, args, "AttachCurrentThreadAsDaemon", 1);
}

/* Ends the calling thread's attachment; its locals end and its JNIEnv becomes stale. */
static jint JNICALL DetachCurrentThread_(JavaVM* given) {
    EnterCriticalSection(&lock);
    jint result = JNI_ERR;
    if (!validVm(given, "DetachCurrentThread")) goto out;
    /* Detaching a thread that is not attached answers JNI_OK and adds one to "detach-unattached". */
    Env* t = currentEnv();
    if (t == NULL) {
        /* The VM answers JNI_OK for a thread it does not know; a careful
         * caller never asks, so it is counted. */
        standin_count("detach-unattached");
        result = JNI_OK;
        goto out;
    }
    /* Detaching while a method call's exception check is still owed is reported, then the thread
       detaches anyway. */
    if (t->mustCheck != NULL) {
        standin_misuse(t, "DetachCurrentThread",
                       "thread detached without checking exceptions when required to from %s",
                       t->mustCheck);
    }
    detachThread(t);
    result = JNI_OK;
out:
    LeaveCriticalSection(&lock);
    return result;
}

/* Writes the one VM when result is non-NULL; a rejected env gives JNI_ERR and leaves *result
   untouched. */
static jint JNICALL GetJavaVM_(JNIEnv* env, JavaVM** result) {
    Env* t = enter(env, "GetJavaVM", 0);
    if (t != NULL && result != NULL) *result = (JavaVM*)&vm;
    leave();
    return t != NULL ? JNI_OK : JNI_ERR;
}

/* ---- the tables, as jni.h lays them out ----------------------------------- */

/* Every slot of struct JNINativeInterface_ after its four reserved ones, in
 * order. The asserts below hold each one to its offset in jni.h, and a few to
 * the function table indices JNI documents. */
#define VTS_JNI_SLOTS(X)                                                                         \
    X(GetVersion) X(DefineClass) X(FindClass) X(FromReflectedMethod) X(FromReflectedField)       \
    X(ToReflectedMethod) X(GetSuperclass) X(IsAssignableFrom) X(ToReflectedField) X(Throw)       \
    X(ThrowNew) X(ExceptionOccurred) X(ExceptionDescribe) X(ExceptionClear) X(FatalError)        \
    X(PushLocalFrame) X(PopLocalFrame) X(NewGlobalRef) X(DeleteGlobalRef) X(DeleteLocalRef)      \
    X(IsSameObject) X(NewLocalRef) X(EnsureLocalCapacity) X(AllocObject) X(NewObject)            \
    X(NewObjectV) X(NewObjectA) X(GetObjectClass) X(IsInstanceOf) X(GetMethodID)                 \
    X(CallObjectMethod) X(CallObjectMethodV) X(CallObjectMethodA) X(CallBooleanMethod)           \
    X(CallBooleanMethodV) X(CallBooleanMethodA) X(CallByteMethod) X(CallByteMethodV)             \
    X(CallByteMethodA) X(CallCharMethod) X(CallCharMethodV) X(CallCharMethodA)                   \
    X(CallShortMethod) X(CallShortMethodV) X(CallShortMethodA) X(CallIntMethod)                  \
    X(CallIntMethodV) X(CallIntMethodA) X(CallLongMethod) X(CallLongMethodV) X(CallLongMethodA)  \
    X(CallFloatMethod) X(CallFloatMethodV) X(CallFloatMethodA) X(CallDoubleMethod)               \
    X(CallDoubleMethodV) X(CallDoubleMethodA) X(CallVoidMethod) X(CallVoidMethodV)               \
    X(CallVoidMethodA) X(CallNonvirtualObjectMethod) X(CallNonvirtualObjectMethodV)              \
    X(CallNonvirtualObjectMethodA) X(CallNonvirtualBooleanMethod)                                \
    X(CallNonvirtualBooleanMethodV) X(CallNonvirtualBooleanMethodA) X(CallNonvirtualByteMethod)  \
    X(CallNonvirtualByteMethodV) X(CallNonvirtualByteMethodA) X(CallNonvirtualCharMethod)        \
    X(CallNonvirtualCharMethodV) X(CallNonvirtualCharMethodA) X(CallNonvirtualShortMethod)       \
    X(CallNonvirtualShortMethodV) X(CallNonvirtualShortMethodA) X(CallNonvirtualIntMethod)       \
    X(CallNonvirtualIntMethodV) X(CallNonvirtualIntMethodA) X(CallNonvirtualLongMethod)          \
    X(CallNonvirtualLongMethodV) X(CallNonvirtualLongMethodA) X(CallNonvirtualFloatMethod)       \
    X(CallNonvirtualFloatMethodV) X(CallNonvirtualFloatMethodA) X(CallNonvirtualDoubleMethod)    \
    X(CallNonvirtualDoubleMethodV) X(CallNonvirtualDoubleMethodA) X(CallNonvirtualVoidMethod)    \
    X(CallNonvirtualVoidMethodV) X(CallNonvirtualVoidMethodA) X(GetFieldID) X(GetObjectField)    \
    X(GetBooleanField) X(GetByteField) X(GetCharField) X(GetShortField) X(GetIntField)           \
    X(GetLongField) X(GetFloatField) X(GetDoubleField) X(SetObjectField) X(SetBooleanField)      \
    X(SetByteField) X(SetCharField) X(SetShortField) X(SetIntField) X(SetLongField)              \
    X(SetFloatField) X(SetDoubleField) X(GetStaticMethodID) X(CallStaticObjectMethod)            \
    X(CallStaticObjectMethodV) X(CallStaticObjectMethodA) X(CallStaticBooleanMethod)             \
    X(CallStaticBooleanMethodV) X(CallStaticBooleanMethodA) X(CallStaticByteMethod)              \
    X(CallStaticByteMethodV) X(CallStaticByteMethodA) X(CallStaticCharMethod)                    \
    X(CallStaticCharMethodV) X(CallStaticCharMethodA) X(CallStaticShortMethod)                   \
    X(CallStaticShortMethodV) X(CallStaticShortMethodA) X(CallStaticIntMethod)                   \
    X(CallStaticIntMethodV) X(CallStaticIntMethodA) X(CallStaticLongMethod)                      \
    X(CallStaticLongMethodV) X(CallStaticLongMethodA) X(CallStaticFloatMethod)                   \
    X(CallStaticFloatMethodV) X(CallStaticFloatMethodA) X(CallStaticDoubleMethod)                \
    X(CallStaticDoubleMethodV) X(CallStaticDoubleMethodA) X(CallStaticVoidMethod)                \
    X(CallStaticVoidMethodV) X(CallStaticVoidMethodA) X(GetStaticFieldID)                        \
    X(GetStaticObjectField) X(GetStaticBooleanField) X(GetStaticByteField)                       \
    X(GetStaticCharField) X(GetStaticShortField) X(GetStaticIntField) X(GetStaticLongField)      \
    X(GetStaticFloatField) X(GetStaticDoubleField) X(SetStaticObjectField)                       \
    X(SetStaticBooleanField) X(SetStaticByteField) X(SetStaticCharField) X(SetStaticShortField)  \
    X(SetStaticIntField) X(SetStaticLongField) X(SetStaticFloatField) X(SetStaticDoubleField)    \
    X(NewString) X(GetStringLength) X(GetStringChars) X(ReleaseStringChars) X(NewStringUTF)      \
    X(GetStringUTFLength) X(GetStringUTFChars) X(ReleaseStringUTFChars) X(GetArrayLength)        \
    X(NewObjectArray) X(GetObjectArrayElement) X(SetObjectArrayElement) X(NewBooleanArray)       \
    X(NewByteArray) X(NewCharArray) X(NewShortArray) X(NewIntArray) X(NewLongArray)              \
    X(NewFloatArray) X(NewDoubleArray) X(GetBooleanArrayElements) X(GetByteArrayElements)        \
    X(GetCharArrayElements) X(GetShortArrayElements) X(GetIntArrayElements)                      \
    X(GetLongArrayElements) X(GetFloatArrayElements) X(GetDoubleArrayElements)                   \
    X(ReleaseBooleanArrayElements) X(ReleaseByteArrayElements) X(ReleaseCharArrayElements)       \
    X(ReleaseShortArrayElements) X(ReleaseIntArrayElements) X(ReleaseLongArrayElements)          \
    X(ReleaseFloatArrayElements) X(ReleaseDoubleArrayElements) X(GetBooleanArrayRegion)          \
    X(GetByteArrayRegion) X(GetCharArrayRegion) X(GetShortArrayRegion) X(GetIntArrayRegion)      \
    X(GetLongArrayRegion) X(GetFloatArrayRegion) X(GetDoubleArrayRegion)                         \
    X(SetBooleanArrayRegion) X(SetByteArrayRegion) X(SetCharArrayRegion)                         \
    X(SetShortArrayRegion) X(SetIntArrayRegion) X(SetLongArrayRegion) X(SetFloatArrayRegion)     \
    X(SetDoubleArrayRegion) X(RegisterNatives) X(UnregisterNatives) X(MonitorEnter)              \
    X(MonitorExit) X(GetJavaVM) X(GetStringRegion) X(GetStringUTFRegion)                         \
    X(GetPrimitiveArrayCritical) X(ReleasePrimitiveArrayCritical) X(GetStringCritical)           \
    X(ReleaseStringCritical) X(NewWeakGlobalRef) X(DeleteWeakGlobalRef) X(ExceptionCheck)        \
    X(NewDirectByteBuffer) X(GetDirectBufferAddress) X(GetDirectBufferCapacity)                  \
    X(GetObjectRefType) VTS_JNI_SLOTS_9(X) VTS_JNI_SLOTS_19(X)
#ifdef JNI_VERSION_9
/* GetModule exists in jni.h's table only from JNI 9, so it joins the list only when that version
   macro is defined. */
#define VTS_JNI_SLOTS_9(X) X(GetModule)
#else
#define VTS_JNI_SLOTS_9(X)
#endif
#ifdef JNI_VERSION_19
/* Likewise IsVirtualThread, present only when jni.h defines JNI_VERSION_19. */
#define VTS_JNI_SLOTS_19(X) X(IsVirtualThread)
#else
#define VTS_JNI_SLOTS_19(X)
#endif

/* SLOT_<name> is each function's index in the table, counting the four reserved slots first;
   SLOT_COUNT is the table's length in pointers. */
enum {
    SLOT_reserved0,
    SLOT_reserved1,
    SLOT_reserved2,
    SLOT_reserved3,
#define VTS_SLOT(name) SLOT_##name,
    VTS_JNI_SLOTS(VTS_SLOT)
#undef VTS_SLOT
    SLOT_COUNT
};

/* True when the member sits exactly at its list position times the pointer size. */
#define VTS_AT(name) (offsetof(struct JNINativeInterface_, name) == SLOT_##name * sizeof(void*))
#define VTS_ASSERT_SLOT(name) _Static_assert(VTS_AT(name), "JNIEnv slot " #name " is misplaced");
/* One static assertion per slot: a name out of order or missing from the list fails the build. */
VTS_JNI_SLOTS(VTS_ASSERT_SLOT)
_Static_assert(sizeof(struct JNINativeInterface_) == SLOT_COUNT * sizeof(void*),
               "the JNIEnv table has slots this list lacks");
/* Function table indices as JNI documents them. */
_Static_assert(SLOT_FindClass == 6 && SLOT_GetMethodID == 33 && SLOT_CallObjectMethod == 34 &&
                   SLOT_GetStaticMethodID == 113 && SLOT_NewString == 163 &&
                   SLOT_NewDoubleArray == 182 && SLOT_GetDoubleArrayRegion == 206 &&
                   SLOT_SetDoubleArrayRegion == 214 && SLOT_GetStringRegion == 220 &&
                   SLOT_ExceptionCheck == 228,
               "JNIEnv slots differ from the indices JNI documents");
/* The invocation table: three reserved slots, then DestroyJavaVM at 3 through
   AttachCurrentThreadAsDaemon at 7, eight pointers in all. */
_Static_assert(offsetof(struct JNIInvokeInterface_, DestroyJavaVM) == 3 * sizeof(void*) &&
                   offsetof(struct JNIInvokeInterface_, AttachCurrentThread) == 4 * sizeof(void*) &&
                   offsetof(struct JNIInvokeInterface_, DetachCurrentThread) == 5 * sizeof(void*) &&
                   offsetof(struct JNIInvokeInterface_, GetEnv) == 6 * sizeof(void*) &&
                   offsetof(struct JNIInvokeInterface_, AttachCurrentThreadAsDaemon) ==
                       7 * sizeof(void*) &&
                   sizeof(struct JNIInvokeInterface_) == 8 * sizeof(void*),
               "JavaVM table differs from jni.h's");
/* Slot offsets above assume 8-byte pointers, and the va_arg reads assume these integer sizes. */
_Static_assert(sizeof(void*) == 8 && sizeof(jlong) == 8 && sizeof(jint) == 4,
               "a 64-bit Windows stand-in");

/* A slot the library must not use: calling it aborts naming it. */
#define VTS_STUB(name) \
    static void JNICALL unimplemented_##name(void) { standin_unimplemented(#name); }
/* Defines an aborting stub for every slot, implemented or not; buildTables overwrites the
   implemented ones afterwards. */
VTS_JNI_SLOTS(VTS_STUB)
#undef VTS_STUB

static void JNICALL unimplemented_DestroyJavaVM(void) { standin_unimplemented("DestroyJavaVM"); }

/* The one JNIEnv function table, shared by every Env. */
static struct JNINativeInterface_ envTable;
/* The one JavaVM invocation table; its reserved slots stay zero, as static storage starts. */
static struct JNIInvokeInterface_ vmTable;

/* Writes a stub of type void(void) into a slot of another function type by copying the pointer's
   bytes, which plain assignment to the typed member would not allow. */
static void fillSlot(void* table, size_t offset, void (*stub)(void)) {
    memcpy((char*)table + offset, &stub, sizeof stub);
}

/* Runs once at process attach, before any Env exists. Every slot first gets its stub, then the
   implemented functions replace theirs; doing it the other way round would put stubs back over
   them. */
static void buildTables(void) {
#define VTS_FILL(name) \
    fillSlot(&envTable, offsetof(struct JNINativeInterface_, name), unimplemented_##name);
    /* After this every slot aborts if called, naming itself. */
    VTS_JNI_SLOTS(VTS_FILL)
#undef VTS_FILL
#define VTS_SET(name) envTable.name = name##_;
    VTS_SET(GetVersion) VTS_SET(FindClass) VTS_SET(Throw) VTS_SET(ThrowNew)
    VTS_SET(ExceptionOccurred) VTS_SET(ExceptionDescribe) VTS_SET(ExceptionClear)
    VTS_SET(FatalError) VTS_SET(PushLocalFrame) VTS_SET(PopLocalFrame) VTS_SET(NewGlobalRef)
    VTS_SET(DeleteGlobalRef) VTS_SET(DeleteLocalRef) VTS_SET(IsSameObject) VTS_SET(NewLocalRef)
    VTS_SET(EnsureLocalCapacity) VTS_SET(NewObject) VTS_SET(NewObjectV) VTS_SET(NewObjectA)
    VTS_SET(GetObjectClass) VTS_SET(IsInstanceOf) VTS_SET(GetMethodID)
    VTS_SET(CallObjectMethod) VTS_SET(CallObjectMethodV) VTS_SET(CallObjectMethodA)
    VTS_SET(CallBooleanMethod) VTS_SET(CallBooleanMethodV) VTS_SET(CallBooleanMethodA)
    VTS_SET(CallIntMethod) VTS_SET(CallIntMethodV) VTS_SET(CallIntMethodA)
    VTS_SET(CallDoubleMethod) VTS_SET(CallDoubleMethodV) VTS_SET(CallDoubleMethodA)
    VTS_SET(CallVoidMethod) VTS_SET(CallVoidMethodV) VTS_SET(CallVoidMethodA)
    VTS_SET(GetStaticMethodID) VTS_SET(CallStaticObjectMethod) VTS_SET(CallStaticObjectMethodV)
    VTS_SET(CallStaticObjectMethodA) VTS_SET(CallStaticBooleanMethod)
    VTS_SET(CallStaticBooleanMethodV) VTS_SET(CallStaticBooleanMethodA)
    VTS_SET(CallStaticIntMethod) VTS_SET(CallStaticIntMethodV) VTS_SET(CallStaticIntMethodA)
    VTS_SET(CallStaticDoubleMethod) VTS_SET(CallStaticDoubleMethodV)
    VTS_SET(CallStaticDoubleMethodA) VTS_SET(CallStaticVoidMethod) VTS_SET(CallStaticVoidMethodV)
    VTS_SET(CallStaticVoidMethodA) VTS_SET(NewString) VTS_SET(GetStringLength)
    VTS_SET(GetStringChars) VTS_SET(ReleaseStringChars) VTS_SET(NewStringUTF)
    VTS_SET(GetStringUTFLength) VTS_SET(GetStringUTFChars) VTS_SET(ReleaseStringUTFChars)
    VTS_SET(GetArrayLength) VTS_SET(NewObjectArray) VTS_SET(GetObjectArrayElement)
    VTS_SET(SetObjectArrayElement) VTS_SET(NewDoubleArray) VTS_SET(GetDoubleArrayRegion)
    VTS_SET(SetDoubleArrayRegion) VTS_SET(GetJavaVM) VTS_SET(GetStringRegion)
    VTS_SET(GetStringUTFRegion) VTS_SET(ExceptionCheck) VTS_SET(GetObjectRefType)
#undef VTS_SET
    fillSlot(&vmTable, offsetof(struct JNIInvokeInterface_, DestroyJavaVM),
             unimplemented_DestroyJavaVM);
    /* The invocation table has only these four functions and the DestroyJavaVM stub. */
    vmTable.AttachCurrentThread = AttachCurrentThread_;
    vmTable.AttachCurrentThreadAsDaemon = AttachCurrentThreadAsDaemon_;
    vmTable.DetachCurrentThread = DetachCurrentThread_;
    vmTable.GetEnv = GetEnv_;
    vm.functions = &vmTable;
}

/* Declared before attachThread so each new Env can point at the table defined here. */
static const struct JNINativeInterface_* functionTable(void) { return &envTable; }

/* ---- the exports of jvm.dll ------------------------------------------------ */

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    /* Only checks the version; the arguments are left unchanged and no defaults are written. */
    JavaVMInitArgs* a = (JavaVMInitArgs*)args;
    if (a == NULL) return JNI_ERR;
    /* As with attach, 1.1 is known but refused. */
    if (!knownVersion(a->version) || a->version < JNI_VERSION_1_2) return JNI_EVERSION;
    return JNI_OK;
}

/* Reports the one VM once it is created, unless "no-vm" is injected; "list-fails" answers JNI_ERR.
   The debug line is written before taking the lock, for every call. */
JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** vms, jsize capacity, jsize* count) {
    OutputDebugStringA("jvm.dll stand-in: JNI_GetCreatedJavaVMs");
    EnterCriticalSection(&lock);
    jint result = JNI_OK;
    /* A NULL count, a negative capacity, or NULL vms with room for entries is reported and
       answered with JNI_EINVAL. */
    if (count == NULL || capacity < 0 || (vms == NULL && capacity > 0)) {
        standin_misuse(currentEnv(), "JNI_GetCreatedJavaVMs", "vms %p, capacity %d, count %p",
                       (void*)vms, (int)capacity, (void*)count);
        result = JNI_EINVAL;
    } else if (injectListFails) {
        result = JNI_ERR;
    } else {
        /* At most one VM exists; *count is set even when capacity is 0, so a caller can ask the
           count first. */
        const jsize n = vmCreated && !injectNoVm ? 1 : 0;
        *count = n;
        /* vms[0] is written only when there is room for it. */
        if (n > 0 && capacity > 0) vms[0] = (JavaVM*)&vm;
    }
    LeaveCriticalSection(&lock);
    return result;
}

/* -D options set system properties and are accepted; -X options and the special option strings
   vfprintf, exit and abort are accepted without effect; everything else is unrecognised. */
static int acceptedOption(const char* option) {
    if (strncmp(option, "-D", 2) == 0) {
        const char* equals = strchr(option, '=');
        char key[256];
        /* The key runs from after "-D" to the '=', or to the end when there is none: "-Dfoo=bar"
           gives n = 5 - 0 - 2 = 3, key "foo", value "bar"; "-Dfoo" gives key "foo", value "". */
        const size_t n = equals != NULL ? (size_t)(equals - option - 2) : strlen(option + 2);
        snprintf(key, sizeof key, "%.*s", (int)n, option + 2);
        standin_set_property(key, equals != NULL ? equals + 1 : "");
        return 1;
    }
    /* The -X check is by prefix, so any option starting with -X is taken. */
    return strncmp(option, "-X", 2) == 0 || strcmp(option, "vfprintf") == 0 ||
           strcmp(option, "exit") == 0 || strcmp(option, "abort") == 0;
}

/* Validates the arguments, applies the options, then marks the VM created and attaches the
   creating thread. Only one VM per process is allowed. */
JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* args) {
    EnterCriticalSection(&lock);
    jint result = JNI_ERR;
    const JavaVMInitArgs* a = (const JavaVMInitArgs*)args;
    if (pvm == NULL || penv == NULL || a == NULL) {
        standin_misuse(NULL, "JNI_CreateJavaVM", "null argument");
        result = JNI_EINVAL;
        goto out;
    }
    /* Creation succeeds once per process; later calls get JNI_EEXIST without touching their
       outputs. */
    if (vmCreated) {
        result = JNI_EEXIST;
        goto out;
    }
    /* JNI_VERSION_1_1 is known but refused for creation. */
    if (!knownVersion(a->version) || a->version < JNI_VERSION_1_2) {
        result = JNI_EVERSION;
        goto out;
    }
    /* A negative option count, or options missing while the count is positive, is reported and
       answered with JNI_EINVAL. */
    if (a->nOptions < 0 || (a->nOptions > 0 && a->options == NULL)) {
        standin_misuse(NULL, "JNI_CreateJavaVM", "%d options at %p", (int)a->nOptions,
                       (void*)a->options);
        result = JNI_EINVAL;
        goto out;
    }
    /* Options apply in order, so properties set by earlier options stay set even when a later
       option makes creation fail. */
    for (jint i = 0; i < a->nOptions; ++i) {
        const char* option = a->options[i].optionString;
        if (option == NULL) {
            standin_misuse(NULL, "JNI_CreateJavaVM", "option %d is null", (int)i);
            result = JNI_EINVAL;
            goto out;
        }
        /* An unrecognised option fails creation with JNI_ERR unless ignoreUnrecognized is set, in
           which case it is skipped. */
        if (!acceptedOption(option) && !a->ignoreUnrecognized) {
            fprintf(stderr, "Unrecognized option: %s\n", option);
            result = JNI_ERR;
            goto out;
        }
    }
    /* Set only after every option passed, so a failed creation can be retried. */
    vmCreated = 1;
    standin_count("vm-created");
    /* As a VM does: the creating thread is attached and stays so. */
    *penv = currentEnv() != NULL ? currentEnv() : attachThread();
    *pvm = (JavaVM*)&vm;
    result = JNI_OK;
out:
    LeaveCriticalSection(&lock);
    return result;
}

/* ---- the control exports --------------------------------------------------- */

JNIEXPORT void vtstandin_inject(const char* what, int on) {
    /* Flips one injected failure; an unknown name aborts so a misspelt name in a test cannot pass
       unnoticed. */
    EnterCriticalSection(&lock);
    if (strcmp(what, "no-session-class") == 0) standin_injected_no_session_class = on;
    else if (strcmp(what, "no-vm") == 0) injectNoVm = on;
    else if (strcmp(what, "list-fails") == 0) injectListFails = on;
    else if (strcmp(what, "getenv-fails") == 0) injectGetEnvFails = on;
    else if (strcmp(what, "attach-refused") == 0) injectAttachRefused = on;
    else standin_unimplemented(what);
    LeaveCriticalSection(&lock);
}

/* Clears every injection and, through standin_script_reset, the session scripts and overrides;
   misuses, counters and references are left as they are. */
JNIEXPORT void vtstandin_reset(void) {
    EnterCriticalSection(&lock);
    standin_injected_no_session_class = injectNoVm = injectListFails = 0;
    injectGetEnvFails = injectAttachRefused = 0;
    standin_script_reset();
    LeaveCriticalSection(&lock);
}

/* Returns how many misuses were seen since the last take, then forgets them all, even those whose
   text did not fit in capacity; snprintf cuts the text and keeps it terminated. */
JNIEXPORT int vtstandin_take_misuses(char* buffer, int capacity) {
    EnterCriticalSection(&lock);
    /* Read before the reset below, so the count matches the text copied out. */
    const int n = misuseCount;
    if (buffer != NULL && capacity > 0) {
        snprintf(buffer, (size_t)capacity, "%s", misuseText != NULL ? misuseText : "");
    }
    /* The text is dropped whether or not a buffer was given, so a NULL buffer just counts and
       clears. */
    free(misuseText);
    misuseText = NULL;
    misuseLength = 0;
    misuseCount = 0;
    LeaveCriticalSection(&lock);
    return n;
}

/* Live locals of the calling thread only; an unattached thread answers 0. */
JNIEXPORT int vtstandin_local_refs(void) {
    EnterCriticalSection(&lock);
    const Env* t = currentEnv();
    const int n = t != NULL ? t->locals : 0;
    LeaveCriticalSection(&lock);
    return n;
}

/* Counts live strong global references whose object is of the named kind; weak globals and deleted
   ones are never counted, and an unknown kind name counts nothing. */
JNIEXPORT int vtstandin_global_refs(const char* kind) {
    EnterCriticalSection(&lock);
    int n = 0;
    for (size_t i = 0; i < refCount; ++i) {
        const Ref* r = &refs[i];
        /* Only alive 'G' records count, and every one of them holds an object since NewGlobalRef
           makes none for null. */
        if (r->kind != 'G' || r->state != 'A') continue;
        const ObjKind k = r->obj->kind;
        if (strcmp(kind, "any") == 0 || (strcmp(kind, "session") == 0 && k == O_SESSION) ||
            (strcmp(kind, "string") == 0 && k == O_STRING) ||
            (strcmp(kind, "class") == 0 && k == O_CLASS) ||
            (strcmp(kind, "loader") == 0 && k == O_LOADER)) {
            ++n;
        }
    }
    LeaveCriticalSection(&lock);
    return n;
}

/* Takes the lock so the read does not race a JNI function counting on another thread. */
JNIEXPORT long long vtstandin_counter(const char* name) {
    EnterCriticalSection(&lock);
    const long long n = standin_counter_value(name);
    LeaveCriticalSection(&lock);
    return n;
}

/* Lists every counter starting with prefix, the prefix stripped: "jni:FindClass" with value 3
   gives "FindClass 3". The return counts every match, even those that did not fit in the buffer. */
JNIEXPORT int vtstandin_counters(const char* prefix, char* buffer, int capacity) {
    EnterCriticalSection(&lock);
    int n = 0;
    size_t used = 0;
    if (buffer != NULL && capacity > 0) buffer[0] = '\0';
    /* Counters fill from the front, so the first empty name ends the used ones. */
    for (size_t i = 0; i < sizeof counters / sizeof counters[0] && counters[i].name[0]; ++i) {
        /* strncmp over the prefix's length is a prefix test; an empty prefix matches every
           counter. */
        if (strncmp(counters[i].name, prefix, strlen(prefix)) != 0) continue;
        ++n;
        /* Once the buffer is full, matches are still counted but no longer written. */
        if (buffer == NULL || capacity <= 0 || used >= (size_t)capacity) continue;
        /* snprintf returns the length it wanted to write, so used can pass capacity after a cut
           line; the check above then stops further writes. */
        used += (size_t)snprintf(buffer + used, (size_t)capacity - used, "%s %lld\n",
                                 counters[i].name + strlen(prefix), counters[i].value);
    }
    LeaveCriticalSection(&lock);
    return n;
}

/* Copies a -D property into the buffer, or "" when unset; the return tells an unset property apart
   from one set to "". */
JNIEXPORT int vtstandin_property(const char* key, char* buffer, int capacity) {
    EnterCriticalSection(&lock);
    const char* value = standin_property(key);
    if (buffer != NULL && capacity > 0) snprintf(buffer, (size_t)capacity, "%s", value ? value : "");
    LeaveCriticalSection(&lock);
    /* standin_property returns NULL for a key never set. */
    return value != NULL;
}

/* Whether the calling thread has an Env in TLS, that is, is attached. */
JNIEXPORT int vtstandin_attached(void) {
    EnterCriticalSection(&lock);
    const int attached = currentEnv() != NULL;
    LeaveCriticalSection(&lock);
    return attached;
}

/* A thread that ends while attached leaks its Java thread in a real VM (and
 * keeps DestroyJavaVM waiting): counted for the host to check. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    /* Order matters: the lock and TLS slot must exist, and the tables be built, before class setup
       or any JNI call. */
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        envSlot = TlsAlloc();
        buildTables();
        standin_init_classes();
    } else if (reason == DLL_THREAD_DETACH && envSlot != TLS_OUT_OF_INDEXES) {
        /* DLL_THREAD_DETACH runs on the ending thread, so currentEnv reads that thread's own TLS
           slot. */
        EnterCriticalSection(&lock);
        Env* t = currentEnv();
        if (t != NULL) {
            standin_count("exited-attached");
            fprintf(stderr, "jvm.dll stand-in: thread %lu ended while attached\n",
                    (unsigned long)t->thread);
            /* The thread's locals end and its Env becomes detached, as an explicit
               DetachCurrentThread would leave them, but without the missed-exception-check report. */
            detachThread(t);
        }
        LeaveCriticalSection(&lock);
    }
    return TRUE;
}
