// UTF-8 <-> UTF-16 for test data. Both directions are strict about what they
// accept and replace what is broken with U+FFFD, so a test sees damage instead
// of having it hidden.
#pragma once

#include <string>
#include <string_view>

namespace vt::test {

// Invalid or truncated sequences, overlong forms, surrogates and values past
// U+10FFFF each become U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

// Lone surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace vt::test
