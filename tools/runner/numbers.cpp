/*
 * Strict conversions of text to Real, Integer and Boolean values, each returning nullopt instead
 * of a partial, clamped or default value. Reals go through strtod on a terminated copy, integers
 * through from_chars, booleans through a case-insensitive word match.
 */
#include "runner/numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vt::runner {

std::optional<double> parseReal(std::string_view text) {
    // strtod wants a terminated string and accepts leading blanks; neither
    // is what a strict reader wants, so copy and check both ends ourselves.
    if (text.empty() || text.size() > 64 || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    // strtod reports range errors only through errno, so a stale value must not reach the check
    // below.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // Rejects trailing text such as "1.5x" or "1.5 ", and the infinities and NaNs that strtod
    // accepts as words.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    if (errno == ERANGE && value != 0.0) return std::nullopt;  // overflow; underflow to 0 is fine
    return value;
}

std::optional<fmi2Integer> parseInteger(std::string_view text) {
    // from_chars takes no leading plus sign, so one is dropped first; a lone "+" then fails as
    // empty text.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    fmi2Integer value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values outside fmi2Integer's range fail with result_out_of_range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<fmi2Boolean> parseBoolean(std::string_view text) {
    auto is = [&](std::string_view word) {
        return text.size() == word.size() &&
               std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
                   // Only ASCII capitals are folded and the words are written in lower case, so
                   // "TRUE" and "True" match while " 1" or "yes" do not.
                   return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
               });
    };
    if (is("true") || text == "1") return fmi2True;
    if (is("false") || text == "0") return fmi2False;
    return std::nullopt;
}

}  // namespace vt::runner
