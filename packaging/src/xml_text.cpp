/*
 * Scans UTF-8 text one character at a time and reports the byte offset and a message for the first
 * character XML 1.0 cannot hold. ASCII bytes are checked directly; longer sequences are decoded by
 * the length their lead byte gives, then checked for shortest form, range, surrogates and the two
 * noncharacters U+FFFE and U+FFFF.
 */
#include "xml_text.h"

#include <cstdint>
#include <cstdio>

namespace vt::pack {

namespace {

// Four or more hex digits, so 0xD800 gives "U+D800"; sixteen bytes hold any 32-bit value.
std::string codePointName(std::uint32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

}  // namespace

std::optional<XmlTextFault> findNonXmlText(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return XmlTextFault{i, "contains the control character " + std::to_string(c)};
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            cp = c & 0x1fu;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            cp = c & 0x0fu;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            cp = c & 0x07u;
        }
        // A lead byte of the form 10xxxxxx or 11111xxx leaves length 0, and a sequence cut by the
        // end of the text fails here before any byte past the end is read.
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto cc = static_cast<unsigned char>(utf8[i + k]);
            valid = (cc & 0xc0) == 0x80;
            cp = (cp << 6) | (cc & 0x3fu);
        }
        // The shortest form only, and nothing past U+10FFFF.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by length: E0 9F BF decodes to 0x7FF, below 0x800, so it is refused as
        // overlong, and lead bytes C0 and C1 fail the same way.
        if (!valid || cp < kMin[length] || cp > 0x10ffff) {
            return XmlTextFault{i, "is not valid UTF-8"};
        }
        if (cp >= 0xd800 && cp <= 0xdfff) {
            return XmlTextFault{i, "contains the surrogate " + codePointName(cp) +
                                       ", which is no character"};
        }
        if (cp == 0xfffe || cp == 0xffff) {
            return XmlTextFault{i, "contains " + codePointName(cp) + ", which XML cannot hold"};
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace vt::pack
