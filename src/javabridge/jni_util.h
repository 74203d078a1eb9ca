// Small RAII helpers and text conversions for JNI calls.
#pragma once

#include <jni.h>

#include <string>
#include <utility>

#include "javabridge/thread_env.h"

namespace vt::bridge {

// Deletes a local reference when the wrapper that made it returns, so that a
// host thread that stays attached for hours accumulates none.
template <typename T>
class LocalRef {
public:
    LocalRef(JNIEnv* jni, T ref) noexcept : env_(jni), ref_(ref) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }

private:
    JNIEnv* env_;
    T ref_;
};

// Owns a global reference, so that none is deleted by hand. The reference
// goes with the calling thread's env when the owner lets it go; a thread
// without one (no Java work in progress, the library being unloaded) leaves
// it to the VM rather than make a JNI call without an env of its own.
template <typename T>
class GlobalRef {
public:
    GlobalRef() noexcept = default;
    ~GlobalRef() { reset(); }
    GlobalRef(GlobalRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    GlobalRef& operator=(GlobalRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    GlobalRef(const GlobalRef&) = delete;
    GlobalRef& operator=(const GlobalRef&) = delete;

    // A new global reference to `object`; null when NewGlobalRef fails,
    // which leaves the caller an exception to check.
    static GlobalRef to(JNIEnv* env, T object) {
        GlobalRef result;
        result.ref_ = static_cast<T>(env->NewGlobalRef(object));
        return result;
    }

    T get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    void reset() noexcept {
        if (ref_ == nullptr) return;
        if (JNIEnv* env = threadEnv()) env->DeleteGlobalRef(ref_);
        ref_ = nullptr;
    }

private:
    T ref_ = nullptr;
};

// Host texts are 8-bit. Valid UTF-8 keeps its meaning (supplementary
// characters included); a byte that is not part of a valid sequence is taken
// as the Latin-1 character of the same value, so any input reaches Java
// without the undefined behaviour of NewStringUTF on malformed input.
std::u16string decodeHostText(const char* text);

// Standard UTF-8 (not JNI's modified form): what the host's logger expects.
// Lone surrogates become U+FFFD.
std::string encodeUtf8(const jchar* chars, jsize length);

// A new local jstring, or null with a Java exception pending.
jstring newJavaString(JNIEnv* jni, const char* text);

// Copies a Java string into library text; null gives an empty text.
std::string copyJavaString(JNIEnv* jni, jstring value);

}  // namespace vt::bridge
