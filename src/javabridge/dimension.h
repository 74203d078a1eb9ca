// A dimension the Java side answers as text (getProp), read as a number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vt::bridge {

// atoi's reading (blanks, sign, digits up to the first other character;
// nothing numeric gives 0), saturated instead of overflowing. Reads bytes or
// UTF-16 units alike: anything outside ASCII ends the number.
template <typename Char>
std::int32_t parseDimension(const Char* text, std::size_t length) noexcept {
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(text[i]); };
    const auto isBlank = [](std::uint32_t c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    std::size_t i = 0;
    bool negative = false;
    // Java's own number texts start with a digit: no blanks or sign to skip.
    if (length > 0 && at(0) - '0' > 9) {
        while (i < length && isBlank(at(i))) ++i;
        if (i < length && (at(i) == '+' || at(i) == '-')) {
            negative = at(i) == '-';
            ++i;
        }
    }
    // Saturates at one past INT32_MAX, so that INT32_MIN itself reads exactly.
    constexpr std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; i < length; ++i) {
        const std::uint32_t digit = at(i) - '0';  // wraps for characters below '0'
        if (digit > 9) break;
        if (value < limit) value = value * 10 + digit;
    }
    value = std::min(value, limit);
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace vt::bridge
