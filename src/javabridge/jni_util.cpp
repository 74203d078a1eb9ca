/*
 * Converts text between the host's 8-bit strings and Java's UTF-16. decodeHostText checks UTF-8
 * one sequence at a time and falls back to Latin-1 for each byte that does not fit. newJavaString
 * builds a jstring from that result, and copyJavaString reads a jstring back, taking a stack-only
 * path for short ASCII texts.
 */
#include "javabridge/jni_util.h"

#include <vector>

#include "platform/utf.h"

namespace vt::bridge {

namespace {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when it is invalid.
int validSequenceLength(const unsigned char* p, char32_t& codePoint) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the terminating NUL
        codePoint = (codePoint << 6) | (p[i] & 0x3F);
    }
    // Overlong forms are refused: C0 80 decodes to 0, below the minimum 0x80, so it counts as
    // invalid.
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    // Encoded surrogates are refused too: ED A0 80 decodes to 0xD800.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

}  // namespace

std::u16string decodeHostText(const char* text) {
    std::u16string out;
    if (text == nullptr) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        char32_t cp = 0;
        const int length = validSequenceLength(p, cp);
        // An invalid or truncated sequence costs one byte only. For example, 0xE9 followed by 'x'
        // gives U+00E9 and then 'x', because 'x' is not a continuation byte.
        if (length == 0) {
            out += static_cast<char16_t>(*p);
            ++p;
            continue;
        }
        p += length;
        // U+1F600 less 0x10000 is 0xF600, which gives the pair 0xD83D (0xF600 >> 10 = 0x3D) and
        // 0xDE00 (0xF600 & 0x3FF = 0x200).
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string encodeUtf8(const jchar* chars, jsize length) {
    return platform::utf16ToUtf8(chars, static_cast<std::size_t>(length));
}

jstring newJavaString(JNIEnv* jni, const char* text) {
    const std::u16string utf16 = decodeHostText(text);
    return jni->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                          static_cast<jsize>(utf16.size()));
}

std::string copyJavaString(JNIEnv* jni, jstring value) {
    if (value == nullptr) return {};
    const jsize length = jni->GetStringLength(value);
    // Dimensions and short texts, read every step, need no heap copy.
    constexpr jsize kShort = 64;
    // The first unit at or above 0x80 hands the whole text to encodeUtf8. Otherwise each unit is
    // copied as one ASCII byte.
    if (length <= kShort) {
        jchar chars[kShort];
        jni->GetStringRegion(value, 0, length, chars);
        char ascii[kShort];
        for (jsize i = 0; i < length; ++i) {
            if (chars[i] >= 0x80) return encodeUtf8(chars, length);
            ascii[i] = static_cast<char>(chars[i]);
        }
        return std::string(ascii, static_cast<std::size_t>(length));
    }
    std::vector<jchar> chars(static_cast<std::size_t>(length));
    jni->GetStringRegion(value, 0, length, chars.data());
    return encodeUtf8(chars.data(), length);
}

}  // namespace vt::bridge
