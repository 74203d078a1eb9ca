/*
 * Makes text from an FMU fit to show on a terminal, and formats logger messages only after their
 * printf format has passed a check. printableText walks the bytes: printable ASCII and tab pass
 * through, well-formed UTF-8 sequences found by utf8Length are copied whole, and control
 * characters and malformed bytes become hex escapes. loggerMessage asks unsafeFormatReason first
 * and calls vsnprintf only when it returns empty. When 512 bytes are too few, it formats again
 * into an exact-size buffer from a copied va_list.
 */
#include "runner/fmu_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vt::runner {

namespace {

// Length of the UTF-8 sequence that starts at text[i], or 0 when the bytes
// there are no well-formed sequence (overlong forms and surrogates included).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    std::size_t n = 0;
    unsigned lowest = 0;
    unsigned value = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they can only start overlong 2-byte forms;
    // 0xF5 and above would lead past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        value = c & 0x1F;
        lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        value = c & 0x0F;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        value = c & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, so no byte past the end is
    // read.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        value = value << 6 | (at(i + k) & 0x3F);
    }
    // Example: E0 80 80 decodes to 0, which is below lowest 0x800, so it is rejected as overlong;
    // ED A0 80 decodes to 0xD800, a surrogate, and is rejected too.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "%s%0*x", prefix, digits, value);
    out += escape;
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) appendHex(out, "\\x", c, 2);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text, i);
        if (n == 0) {
            appendHex(out, "\\x", c, 2);
            ++i;
            continue;
        }
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            appendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);  // U+0080..U+009F
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string unsafeFormatReason(const char* format) {
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) ++p;  // flags
        if (*p == '*') ++p;
        while (*p >= '0' && *p <= '9') ++p;  // width
        // A '$' after the digits marks a positional argument such as %2$d.
        if (*p == '$') return "it numbers its arguments (%N$)";
        if (*p == '.') {
            ++p;
            if (*p == '*') ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        // Length modifiers, then the conversion.
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) ++p;
        if (*p == '\0') return "it ends inside a conversion";
        if (*p == 'n') return "it contains %n";
        if (std::strchr("diouxXeEfFgGaAcspm", *p) == nullptr)
            return std::string("it contains the unknown conversion %") + *p;
    }
    return {};
}

std::string loggerMessage(const char* format, va_list args) {
    if (format == nullptr) return "(no message)";
    const std::string why = unsafeFormatReason(format);
    if (!why.empty()) return std::string(format) + " [format not applied: " + why + "]";
    // The first vsnprintf consumes args, so a copy is taken beforehand for the second pass into
    // the larger buffer.
    va_list again;
    va_copy(again, args);
    std::string text;
    char small[512];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    // needed leaves out the terminating NUL: a 511-character result fits in small, and one of 512
    // goes to the larger buffer.
    if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof small) {
        text = small;
    } else if (needed >= 0) {
        std::vector<char> large(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        text = large.data();
    } else {
        text = std::string(format) + " [format not applied: vsnprintf failed]";
    }
    va_end(again);
    return text;
}

}  // namespace vt::runner
