// The composed trace lines are written without a stream, yet must read
// exactly as a default-formatted stream in the classic locale writes them:
// every value is checked against std::ostringstream itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "diag/trace.h"

namespace {

using vt::diag::TraceLineBuilder;

// Reference output: a fold expression sends each item through its own operator<< into one
// ostringstream, with default precision (six significant digits) and default flags.
template <typename... Items>
std::string streamed(const Items&... items) {
    std::ostringstream line;
    // The classic locale keeps any global locale from adding digit grouping or changing the
    // decimal point.
    line.imbue(std::locale::classic());
    (line << ... << items);
    return line.str();
}

// The same items go to a TraceLineBuilder, one add per item from left to right; c_str() is copied
// into a std::string so the results compare by content.
template <typename... Items>
std::string built(const Items&... items) {
    TraceLineBuilder line;
    (line.add(items), ...);
    return line.c_str();
}

// memcpy lets a test pick the exact bit pattern of a double, such as a subnormal or an infinity.
double fromBits(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(TraceLineFormat, RealsReadAsADefaultStreamWritesThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Cases where fixed and scientific notation trade places (1e-5 against 1e-4, 999999 against
    // 1e6), values that round up to one more digit such as 999999.5, signed zeros, NaNs,
    // infinities and the bounds of the type.
    const double table[] = {
        0.0, -0.0, 1e-7, 1e+08, 123456, 1234567, 0.5, 1.25, 0.1, 1.0 / 3.0, -2.0 / 3.0,
        999999.5, 9999995, 999999, 1e6, 1e-4, 1e-5, 0.0001234565, 123456.5, 1.5e15, 1e100,
        -1e-300, 1.23456789e8, 3.0, 100, 1e21,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        inf, -inf, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::min() / 3,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::epsilon(), fromBits(0x000FFFFFFFFFFFFFull)};
    for (double value : table) {
        EXPECT_EQ(built(value), streamed(value)) << "bits " << std::hexfloat << value;
    }
    // Rounding at the sixth digit, across every exponent and bit pattern.
    std::mt19937_64 random(20261212);
    // The fixed seed makes a failure repeat on the next run, and ASSERT stops at the first
    // mismatch.
    for (int i = 0; i < 200000; ++i) {
        const double value = fromBits(random());
        ASSERT_EQ(built(value), streamed(value)) << std::hexfloat << value;
        // Rounding to three decimals gives short decimal expansions that random bit patterns
        // almost never produce; NaN, or an overflow of value * 1e3, gives a non-finite result,
        // which is skipped.
        const double nearDecimal = std::round(value * 1e3) / 1e3;
        if (std::isfinite(nearDecimal)) {
            ASSERT_EQ(built(nearDecimal), streamed(nearDecimal));
        }
    }
    // The magnitudes values really have, and values on or next to a rounding
    // tie at the sixth digit.
    std::uniform_real_distribution<double> decades(-24.0, 32.0);
    for (int i = 0; i < 300000; ++i) {
        // The exponent is uniform between -24 and 32, so each decade is drawn about equally often;
        // odd i makes the value negative.
        const double value = std::pow(10.0, decades(random)) * (i % 2 ? -1 : 1);
        ASSERT_EQ(built(value), streamed(value)) << std::hexfloat << value;
    }
    for (double tie : {1.234565, 0.1234565, 999999.5, 9.999995, 99999.95, 1234565.0, 1234575.0,
                       0.000123456500000, 2.5e-5, 1e-4, 9.9999949999e5, 123456.5, 654321.5}) {
        // Each tie is also tried one step toward zero and one step away, because the double
        // nearest a decimal literal lies on one side of the exact tie.
        for (double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300), -tie}) {
            EXPECT_EQ(built(value), streamed(value)) << std::hexfloat << value;
        }
    }
    // Ties at the sixth digit and the edge where a seventh digit begins, at
    // every scale, with their neighbours.
    for (int k = -30; k <= 30; ++k) {
        for (double mantissa : {9.999995, 9.9999949, 9.9999951, 1.000005, 1.234565, 5.000005}) {
            // Scaling by 10^k carries each digit pattern through every exponent; 9.999995e3 is
            // 9999.995, where rounding to six digits can carry over to 10000.
            const double tie = mantissa * std::pow(10.0, k);
            for (double value : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e308)}) {
                ASSERT_EQ(built(value), streamed(value)) << std::hexfloat << value;
            }
        }
    }
    for (int i = -20000; i <= 20000; ++i) {
        // Multiples of 1/16 are exact in binary; the i * 1e-7 term adds digits beyond the sixth.
        // The values run from about -1250 to 1250.
        const double value = i * 0.0625 + i * 1e-7;
        ASSERT_EQ(built(value), streamed(value)) << value;
    }
}

TEST(TraceLineFormat, IntegersAndTextsAsAStreamWritesThem) {
    // The minimum's magnitude does not fit its own type, so its digits must be produced without
    // negating it.
    EXPECT_EQ(built(std::numeric_limits<int>::min(), " ", std::numeric_limits<int>::max()),
              streamed(std::numeric_limits<int>::min(), " ", std::numeric_limits<int>::max()));
    EXPECT_EQ(built(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()),
              streamed(std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::uint64_t>::max()));
    const std::uint32_t vr = 4294967295u;
    const std::int32_t negative = -7;
    // This case is checked against a literal: 1e-7 prints in scientific form with a two-digit
    // exponent, 1e-07.
    EXPECT_EQ(built("i: ", std::int64_t{3}, ". vr[i]: ", vr, ". value[i]:", 1e-7),
              "i: 3. vr[i]: 4294967295. value[i]:1e-07");
    EXPECT_EQ(built("getReal  time: ", 0.5, "  vr:", 3u, "  value: ", 1.25, negative),
              streamed("getReal  time: ", 0.5, "  vr:", 3u, "  value: ", 1.25, negative));
    EXPECT_EQ(built(std::string("text "), 'c', true), streamed(std::string("text "), 'c', true));
}

TEST(TraceLineFormat, ANullTextEndsTheLineAsItFailsAStream) {
    const char* missing = nullptr;
    // After a null text, nothing more appears, not even the integer 5.
    EXPECT_EQ(built("getJavaProperty: ", missing, " more", 5), "getJavaProperty: ");
    std::ostringstream line;
    // The stream fails at the null pointer, and it skips every later insertion.
    line << "getJavaProperty: " << missing << " more" << 5;
    EXPECT_EQ(line.str(), "getJavaProperty: ");
}

TEST(TraceLineFormat, ALongLineIsKeptWhole) {
    const std::string longText(1000, 'x');
    EXPECT_EQ(built("a", longText, 2.5, longText, 7), streamed("a", longText, 2.5, longText, 7));
    std::string many;
    TraceLineBuilder line;
    // The 300 numbers with their commas make a 1090-character line, added one piece at a time.
    for (int i = 0; i < 300; ++i) {
        line.add(i);
        line.add(",");
        many += std::to_string(i) + ",";
    }
    EXPECT_EQ(line.c_str(), many);
}

}  // namespace
