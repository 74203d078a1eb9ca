/*
 * Creates the test process's single Java VM and wraps the JNI calls that tests need. It looks up
 * the environment per thread, turns pending Java exceptions into std::runtime_error, and converts
 * strings through UTF-16 so text never crosses as modified UTF-8. Each Script function looks up
 * the session class through a cached global reference, finds the static method by name and
 * signature, calls it on the calling thread's environment and checks for an exception right after.
 * createTestJvm must run first, because every other function reaches the VM through testJvm.
 */
#include "support/jvm.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/text.h"
#include "vtfmu/vm_arguments.h"

namespace vt::test {

namespace {

// Set once by createTestJvm and never cleared; testJvm throws while it is still null.
JavaVM* g_vm = nullptr;
JNIEnv* g_mainEnv = nullptr;

// The version passed to GetEnv; a VM that does not support it answers with an error code, which
// currentEnv turns into an exception.
constexpr jint kJniVersion = JNI_VERSION_1_8;

vtfmu::VmArguments jvmArguments() {
    // Only an unset variable throws; an empty value is passed on as the class path.
    const char* classPath = std::getenv("VTFMU_TEST_CLASSPATH");
    if (classPath == nullptr) {
        throw std::runtime_error("VTFMU_TEST_CLASSPATH is not set (run the test through CTest)");
    }
    vtfmu::VmArguments arguments(classPath);
    arguments.options({
        "-Xcheck:jni",
        // No shutdown or dump handlers: CTest's timeout and Ctrl-C end the
        // process at once, and no signal handler competes with the library's host.
        "-Xrs",
        // Small and quiet: many test processes share two cores.
        "-XX:+UseSerialGC",
        "-Xmx128m",
        "-XX:-UsePerfData",
    });
    // Each whitespace-separated word becomes one VM option, added after the fixed ones, so an
    // option that contains a space cannot be passed this way.
    if (const char* extra = std::getenv("VTFMU_TEST_JVM_OPTIONS")) {
        std::istringstream words(extra);
        for (std::string word; words >> word;) arguments.option(word);
    }
    return arguments;
}

jclass sessionClass(JNIEnv* env) {
    // Kept for the life of the process; a failed lookup is retried next time.
    static const jclass cls = [env] {
        LocalRef<jclass> local(env, env->FindClass(Script::kClassName));
        // Checked before NewGlobalRef, because a failed FindClass leaves an exception pending and
        // the local reference null.
        throwIfJavaException(env, std::string("FindClass ") + Script::kClassName);
        auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
        if (global == nullptr) throw std::runtime_error("NewGlobalRef of the session class failed");
        return global;
    }();
    return cls;
}

jmethodID staticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    jmethodID method = env->GetStaticMethodID(cls, name, signature);
    // An unknown name or signature leaves an exception pending; this turns it into an error naming
    // the method and its signature.
    throwIfJavaException(env, std::string("GetStaticMethodID VeltraSim.") + name + signature);
    return method;
}

template <typename... Args>
void callStaticVoid(const char* name, const char* signature, Args... args) {
    JNIEnv* env = currentEnv();
    jclass cls = sessionClass(env);
    jmethodID method = staticMethod(env, cls, name, signature);
    // The arguments pass through C varargs unchanged, so callers must already supply JNI types
    // such as jstring or jboolean.
    env->CallStaticVoidMethod(cls, method, args...);
    throwIfJavaException(env, std::string("VeltraSim.") + name);
}

template <typename Text>
void callWithTwoStrings(const char* name, std::string_view first, Text second) {
    JNIEnv* env = currentEnv();
    // LocalRef deletes both strings when this function returns, which is after the Java call has
    // used them.
    LocalRef<jstring> a(env, newJavaString(env, first));
    LocalRef<jstring> b(env, newJavaString(env, second));
    callStaticVoid(name, "(Ljava/lang/String;Ljava/lang/String;)V", a.get(), b.get());
}

}  // namespace

void createTestJvm(JvmPrintHook printHook) {
    // A process holds at most one test VM, so a second call throws before it touches JNI.
    if (g_vm != nullptr) throw std::runtime_error("the test JVM exists already");
    vtfmu::VmArguments arguments = jvmArguments();
    if (printHook != nullptr) arguments.printHook(printHook);
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint result = arguments.createVm(&vm, &env);
    if (result != JNI_OK) {
        throw std::runtime_error("JNI_CreateJavaVM failed with " + std::to_string(result));
    }
    g_vm = vm;
    g_mainEnv = env;
}

JavaVM* testJvm() {
    if (g_vm == nullptr) throw std::runtime_error("no test JVM: link the JVM test main");
    return g_vm;
}

JNIEnv* testEnv() {
    // Called only so that it throws when no VM exists.
    testJvm();
    return g_mainEnv;
}

JNIEnv* currentEnv() {
    void* env = nullptr;
    // GetEnv fails for a thread that is not attached to the VM, so a thread started by a test must
    // attach itself before it uses these helpers.
    const jint result = testJvm()->GetEnv(&env, kJniVersion);
    if (result != JNI_OK) {
        throw std::runtime_error("this thread is not attached to the test JVM (GetEnv " +
                                 std::to_string(result) + ")");
    }
    return static_cast<JNIEnv*>(env);
}

std::string takeJavaException(JNIEnv* env) {
    if (!env->ExceptionCheck()) return {};
    LocalRef<jthrowable> exception(env, env->ExceptionOccurred());
    // The exception is cleared before any further JNI call, since FindClass and GetMethodID must
    // not run while an exception is pending.
    env->ExceptionClear();
    LocalRef<jclass> throwable(env, env->FindClass("java/lang/Throwable"));
    jmethodID toString =
        throwable ? env->GetMethodID(throwable.get(), "toString", "()Ljava/lang/String;") : nullptr;
    // This also covers a failed FindClass; clearing drops whatever exception that lookup or
    // GetMethodID left pending.
    if (toString == nullptr) {
        env->ExceptionClear();
        return "(an exception whose text could not be read)";
    }
    LocalRef<jstring> text(env,
                           static_cast<jstring>(env->CallObjectMethod(exception.get(), toString)));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return "(an exception whose toString threw)";
    }
    // If toString returned null, javaToUtf8 reads it as an empty string.
    return javaToUtf8(env, text.get());
}

void throwIfJavaException(JNIEnv* env, std::string_view what) {
    if (!env->ExceptionCheck()) return;
    throw std::runtime_error(std::string(what) + ": " + takeJavaException(env));
}

std::u16string javaToUtf16(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        throwIfJavaException(env, "GetStringChars");
        throw std::runtime_error("GetStringChars failed");
    }
    // jchar is a 16-bit unsigned type, so the data reads directly as char16_t; length counts
    // UTF-16 units, not characters.
    std::u16string result(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length));
    // Released only after the copy is made, since chars may point into the VM's own storage.
    env->ReleaseStringChars(text, chars);
    return result;
}

std::string javaToUtf8(JNIEnv* env, jstring text) { return utf16ToUtf8(javaToUtf16(env, text)); }

jstring newJavaString(JNIEnv* env, std::u16string_view utf16) {
    jstring result = env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                                    static_cast<jsize>(utf16.size()));
    if (result == nullptr) {
        throwIfJavaException(env, "NewString");
        throw std::runtime_error("NewString failed");
    }
    return result;
}

jstring newJavaString(JNIEnv* env, std::string_view utf8) {
    // UTF-8 is converted to UTF-16 first, so a character outside the Basic Multilingual Plane
    // reaches Java as a surrogate pair rather than in modified UTF-8 form.
    return newJavaString(env, std::u16string_view(utf8ToUtf16(utf8)));
}

void Script::reset() { callStaticVoid("reset", "()V"); }

void Script::answer(std::string_view method, std::string_view text) {
    callWithTwoStrings("setAnswer", method, text);
}

void Script::answer(std::string_view method, std::u16string_view text) {
    callWithTwoStrings("setAnswer", method, text);
}

void Script::throwFrom(std::string_view method, std::string_view message) {
    callWithTwoStrings("setThrow", method, message);
}

void Script::putProp(std::string_view key, std::string_view value) {
    callWithTwoStrings("putProp", key, value);
}

void Script::putProp(std::string_view key, std::u16string_view value) {
    callWithTwoStrings("putProp", key, value);
}

std::vector<std::u16string> Script::calls16() {
    JNIEnv* env = currentEnv();
    jclass cls = sessionClass(env);
    jmethodID method = staticMethod(env, cls, "calls", "()[Ljava/lang/String;");
    LocalRef<jobjectArray> array(env,
                                 static_cast<jobjectArray>(env->CallStaticObjectMethod(cls, method)));
    throwIfJavaException(env, "VeltraSim.calls");
    std::vector<std::u16string> result;
    const jsize count = env->GetArrayLength(array.get());
    for (jsize i = 0; i < count; ++i) {
        // Each element is its own local reference and is freed on every pass, so a long record
        // does not fill the local reference table.
        LocalRef<jstring> text(env, static_cast<jstring>(env->GetObjectArrayElement(array.get(), i)));
        throwIfJavaException(env, "GetObjectArrayElement");
        result.push_back(javaToUtf16(env, text.get()));
    }
    return result;
}

std::vector<std::string> Script::calls() {
    std::vector<std::string> result;
    for (const std::u16string& call : calls16()) result.push_back(utf16ToUtf8(call));
    return result;
}

namespace {

std::vector<int> staticIntArray(const char* name) {
    JNIEnv* env = currentEnv();
    jclass cls = sessionClass(env);
    jmethodID method = staticMethod(env, cls, name, "()[I");
    LocalRef<jintArray> array(env, static_cast<jintArray>(env->CallStaticObjectMethod(cls, method)));
    throwIfJavaException(env, std::string("VeltraSim.") + name);
    const jsize count = env->GetArrayLength(array.get());
    // Read into a jint buffer, then copied into ints for the returned vector.
    std::vector<jint> values(static_cast<std::size_t>(count));
    // GetIntArrayRegion is skipped for an empty array, where values.data() may be null.
    if (count > 0) {
        env->GetIntArrayRegion(array.get(), 0, count, values.data());
        throwIfJavaException(env, "GetIntArrayRegion");
    }
    return {values.begin(), values.end()};
}

int staticInt(const char* name) {
    JNIEnv* env = currentEnv();
    jclass cls = sessionClass(env);
    jmethodID method = staticMethod(env, cls, name, "()I");
    const jint value = env->CallStaticIntMethod(cls, method);
    throwIfJavaException(env, std::string("VeltraSim.") + name);
    return value;
}

}  // namespace

std::vector<int> Script::receivers() { return staticIntArray("receivers"); }

std::vector<int> Script::liveSessions() { return staticIntArray("liveSessions"); }

int Script::liveArguments() { return staticInt("liveArguments"); }

int Script::created() { return staticInt("created"); }

void Script::setRecording(bool on) {
    // The Java method takes a boolean, so the flag is sent as JNI_TRUE or JNI_FALSE.
    callStaticVoid("setRecording", "(Z)V", static_cast<jboolean>(on ? JNI_TRUE : JNI_FALSE));
}

long long Script::callCount() {
    JNIEnv* env = currentEnv();
    jclass cls = sessionClass(env);
    jmethodID method = staticMethod(env, cls, "callCount", "()J");
    // The jlong result is returned as long long, which holds any 64-bit count.
    const jlong count = env->CallStaticLongMethod(cls, method);
    throwIfJavaException(env, "VeltraSim.callCount");
    return count;
}

}  // namespace vt::test
