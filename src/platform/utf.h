// UTF-16 to UTF-8 for the trace channel and for texts that come from Java.
#pragma once

#include <cstddef>
#include <string>

namespace vt::platform {

void appendUtf8(std::string& out, char32_t codePoint);

// Surrogate pairs become one 4-byte sequence; a lone surrogate becomes U+FFFD.
// Unit is char16_t or JNI's jchar.
template <typename Unit>
std::string utf16ToUtf8(const Unit* units, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

// A NUL-terminated UTF-16 text; null gives an empty text.
std::string utf16ToUtf8(const char16_t* text);

}  // namespace vt::platform
