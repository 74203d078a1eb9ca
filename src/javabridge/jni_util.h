// Small RAII helpers and text conversions for JNI calls.
#pragma once

#include <jni.h>

#include <string>
#include <utility>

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
