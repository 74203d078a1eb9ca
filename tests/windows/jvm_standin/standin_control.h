/* The stand-in jvm.dll's control functions, beside the JNI exports: a test
 * host scripts the session class with them, injects failures and reads what
 * the stand-in saw. Resolved with GetProcAddress by the names below. */
#ifndef VTFMU_STANDIN_CONTROL_H
#define VTFMU_STANDIN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets every script, injected failure, model and property override (the
 * record of misuses and the counters stay). */
typedef void vtstandin_reset_fn(void);
/* The session method answers `answer` instead of computing: "true"/"false"
 * for boolean methods, "new"/"<null>" for create, a text or "<null>" for
 * getLasterror, "1.5,2.5" / "" / "<null>" for getData. */
typedef void vtstandin_answer_fn(const char* method, const char* answer);
/* The method throws java.lang.RuntimeException with `message` (NULL: none). */
typedef void vtstandin_throw_fn(const char* method, const char* message);
/* The session class has no such method (NoSuchMethodError on lookup). */
typedef void vtstandin_remove_method_fn(const char* method);
/* The session class has the method with another signature. */
typedef void vtstandin_change_signature_fn(const char* method, const char* signature);
/* getProp answers `value` for `key`, whatever the model's dimensions. */
typedef void vtstandin_put_prop_fn(const char* key, const char* value);
/* Injected failures of the VM itself, on or off:
 *   "no-session-class"  FindClass of the session class: NoClassDefFoundError
 *   "no-vm"             JNI_GetCreatedJavaVMs lists no VM
 *   "list-fails"        JNI_GetCreatedJavaVMs answers JNI_ERR
 *   "getenv-fails"      GetEnv answers JNI_EVERSION
 *   "attach-refused"    AttachCurrentThread answers JNI_ERR */
typedef void vtstandin_inject_fn(const char* what, int on);

/* Misuses seen since the last take: their number; their texts, one a line,
 * copied into `buffer` (cut at `capacity`), and forgotten. */
typedef int vtstandin_take_misuses_fn(char* buffer, int capacity);
/* Live local references of the calling thread (0 when it is not attached). */
typedef int vtstandin_local_refs_fn(void);
/* Live global references to objects of `kind`: "session", "string",
 * "class", "loader", "any". */
typedef int vtstandin_global_refs_fn(const char* kind);
/* A counter: "vm-created", "attach", "detach", "own-class-loads",
 * "loaders-closed", "exited-attached", "locals-freed-by-detach",
 * "call:<method>" (calls of a session method). */
typedef long long vtstandin_counter_fn(const char* name);
/* Every counter whose name starts with `prefix` ("jni:" for the JNI
 * functions called, each counted), one "name count" a line without the
 * prefix, into `buffer`; returns how many there are. */
typedef int vtstandin_counters_fn(const char* prefix, char* buffer, int capacity);
/* A system property of the VM (-Dkey=value), or "" into `buffer`; 1 when set. */
typedef int vtstandin_property_fn(const char* key, char* buffer, int capacity);
/* Whether the calling thread is attached. */
typedef int vtstandin_attached_fn(void);

#ifdef __cplusplus
}
#endif

#endif
