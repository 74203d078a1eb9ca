// The one Java VM of a test process, JNI helpers for tests that call into Java
// themselves, and the control API of the test session class (VeltraSim).
//
// Every helper here is clean under -Xcheck:jni: exceptions are checked and
// cleared, local references are deleted. Strings cross as real UTF-8 on the
// C++ side and UTF-16 on the Java side (never modified UTF-8).
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vtfmu/facts.h"

namespace vt::test {

// Receives the VM's own console output (its JNI warnings among it) when
// given to createTestJvm: the "vfprintf" option of JNI_CreateJavaVM.
using JvmPrintHook = jint (*)(FILE* stream, const char* format, va_list args);

// Creates the VM with -Xcheck:jni and -Djava.class.path=$VTFMU_TEST_CLASSPATH,
// plus any options in $VTFMU_TEST_JVM_OPTIONS (separated by spaces). Called
// once by the JVM test main; throws std::runtime_error when it cannot.
void createTestJvm(JvmPrintHook printHook = nullptr);

JavaVM* testJvm();
// The main thread's environment (the thread that created the VM).
JNIEnv* testEnv();
// The environment of the calling thread; throws when it is not attached.
JNIEnv* currentEnv();

// Deletes a local reference when it goes out of scope.
template <typename T>
class LocalRef {
public:
    LocalRef() = default;
    LocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() { reset(); }
    LocalRef(LocalRef&& other) noexcept : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)) {}
    LocalRef& operator=(LocalRef&& other) noexcept {
        if (this != &other) {
            reset();
            env_ = other.env_;
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

    T get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    void reset() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
        ref_ = nullptr;
    }

private:
    JNIEnv* env_ = nullptr;
    T ref_ = nullptr;
};

// When an exception is pending: clears it and returns its toString() text
// ("java.lang.RuntimeException: message"). Returns "" when none is pending.
std::string takeJavaException(JNIEnv* env);

// Throws std::runtime_error("<what>: <exception text>") when an exception is
// pending (clearing it first).
void throwIfJavaException(JNIEnv* env, std::string_view what);

// String conversions. A null jstring reads as "" (check for null first when
// it matters). New strings are local references; they throw on failure.
std::string javaToUtf8(JNIEnv* env, jstring text);
std::u16string javaToUtf16(JNIEnv* env, jstring text);
jstring newJavaString(JNIEnv* env, std::string_view utf8);
jstring newJavaString(JNIEnv* env, std::u16string_view utf16);

// The session class's static control API, called on the calling thread's
// environment. Any Java exception (e.g. a method name the class does not
// have, a boolean answer other than true/false) becomes std::runtime_error,
// which fails the running test.
struct Script {
    static constexpr const char* kClassName = vtfmu::kSessionClass;
    // Answer text that makes a method (or create, or a property) return null.
    static constexpr const char* kNull = "<null>";

    // Clears the record, the scripts and the properties (back to the defaults
    // number_of_reals=5, number_of_outputs=2, number_of_inputs=1).
    static void reset();
    // Booleans "true"/"false"; strings any text; getData comma-separated
    // doubles ("" empty array); create "new" or "<null>".
    static void answer(std::string_view method, std::string_view text);
    static void answer(std::string_view method, std::u16string_view text);
    // The method records the call, then throws RuntimeException(message);
    // "<null>" throws one whose message is null.
    static void throwFrom(std::string_view method, std::string_view message);
    // What getProp answers for key; "<null>" answers null, unknown keys "".
    static void putProp(std::string_view key, std::string_view value);
    static void putProp(std::string_view key, std::u16string_view value);
    // Every call received, as "method(arg1, arg2)".
    static std::vector<std::string> calls();
    static std::vector<std::u16string> calls16();
    // Parallel to calls(): serial (1, 2, ...) of the receiving object, 0 for create.
    static std::vector<int> receivers();
    // Number of session objects created.
    static int created();
    // After a full collection, the serials of the session objects created
    // since the last reset() that are still reachable.
    static std::vector<int> liveSessions();
    // After a full collection, how many texts and arrays the library passed
    // to session methods since the last reset() are still reachable.
    static int liveArguments();
    // Off: the full session class counts calls without recording them, so
    // that a long run keeps no record (reset() turns recording back on).
    static void setRecording(bool on);
    // Calls received since reset(), recorded or not.
    static long long callCount();
};

}  // namespace vt::test
