#include "diag/trace.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/debug_channel.h"

namespace vt::diag {

TraceLineBuilder::~TraceLineBuilder() { delete overflow_; }

void TraceLineBuilder::addToOverflow(const char* bytes, std::size_t length) noexcept {
    try {
        if (overflow_ == nullptr) overflow_ = new std::string(inline_, size_);
        overflow_->append(bytes, length);
    } catch (...) {
        // Out of memory while composing: the line ends with what it has.
        ended_ = true;
    }
}

namespace {

// Powers of ten exact in a double: up to 10^22.
constexpr int kMaxExactPower = 22;

struct PowersOfTen {
    double value[kMaxExactPower + 1];
    constexpr PowersOfTen() : value() {
        double p = 1.0;
        for (int i = 0; i <= kMaxExactPower; ++i) {
            value[i] = p;
            p *= 10.0;
        }
    }
};
constexpr PowersOfTen kPowers;

// "%.6g" of a finite, non-zero value in the common case, without the exact
// (and slow) conversion: the value scaled to six integer digits by an exact
// power of ten and rounded. The scaled value is off by less than 1e-10 (one
// rounding of a number below 2^20), so a rounding decision is only trusted
// at least 1e-6 away from a tie. Returns 0 for those, for subnormals and
// when the scale is not exact; the caller then converts exactly.
std::size_t formatSixDigits(double value, char* out) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    if (biased == 0) return 0;
    const double magnitude = std::fabs(value);
    // The decimal exponent from the binary one (frexp's, biased - 1022;
    // log10(2) ~ 78913 / 2^18), corrected by one scaled comparison.
    const int binaryExponent = biased - 1022;
    int exponent = ((binaryExponent - 1) * 78913) >> 18;
    int scale = 5 - exponent;
    if (scale > kMaxExactPower || scale < -kMaxExactPower) return 0;
    double scaled = scale >= 0 ? magnitude * kPowers.value[scale] : magnitude / kPowers.value[-scale];
    constexpr double kTieMargin = 1e-6;
    if (std::fabs(scaled - 999999.5) < kTieMargin) return 0;
    if (scaled >= 999999.5) {
        if (scale - 1 < -kMaxExactPower) return 0;
        --scale;
        ++exponent;
        scaled = scale >= 0 ? magnitude * kPowers.value[scale] : magnitude / kPowers.value[-scale];
    }
    if (scaled >= 999999.5 || scaled < 99999.5) return 0;
    const double floorPart = std::floor(scaled);
    const double fraction = scaled - floorPart;
    if (std::fabs(fraction - 0.5) < kTieMargin) return 0;
    auto digits = static_cast<long>(fraction > 0.5 ? floorPart + 1 : floorPart);
    if (digits >= 1000000) {
        digits /= 10;
        ++exponent;
    }
    char six[6];
    for (int i = 5; i >= 0; --i) {
        six[i] = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    int significant = 6;
    while (significant > 1 && six[significant - 1] == '0') --significant;
    char* p = out;
    if (value < 0) *p++ = '-';
    if (exponent >= -4 && exponent < 6) {
        if (exponent < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exponent; --i) *p++ = '0';
            for (int i = 0; i < significant; ++i) *p++ = six[i];
        } else {
            for (int i = 0; i <= exponent; ++i) *p++ = six[i];
            if (significant > exponent + 1) {
                *p++ = '.';
                for (int i = exponent + 1; i < significant; ++i) *p++ = six[i];
            }
        }
    } else {
        *p++ = six[0];
        if (significant > 1) {
            *p++ = '.';
            for (int i = 1; i < significant; ++i) *p++ = six[i];
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int e = exponent < 0 ? -exponent : exponent;
        if (e >= 100) *p++ = static_cast<char>('0' + e / 100);
        *p++ = static_cast<char>('0' + (e / 10) % 10);
        *p++ = static_cast<char>('0' + e % 10);
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

void TraceLineBuilder::add(double value) noexcept {
    // "%.6g" exactly, and independent of any locale the host installed.
    char digits[32];
    if (std::isfinite(value) && value != 0.0) {
        if (const std::size_t length = formatSixDigits(value, digits)) {
            addBytes(digits, length);
            return;
        }
    }
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

void TraceLineBuilder::add(std::int64_t value) noexcept {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

void TraceLineBuilder::add(std::uint64_t value) noexcept {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    addBytes(digits, static_cast<std::size_t>(result.ptr - digits));
}

const char* TraceLineBuilder::c_str() noexcept {
    if (overflow_ != nullptr) return overflow_->c_str();
    inline_[size_] = '\0';
    return inline_;
}

}  // namespace vt::diag
