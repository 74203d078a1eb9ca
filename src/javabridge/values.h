// The model's dimensions as the Java side reports them, and the layout of the
// real values by value reference: outputs, a copy of the outputs, inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diag/trace.h"
#include "fmi2/fmi2Functions.h"
#include "javabridge/session.h"

namespace vt::bridge {

// An instance's real values as the bridge sees them. Every access stays
// inside the realCount entries, whatever the Java side answers.
struct RealValues {
    InstanceName name;
    fmi2Real* values;
    std::int32_t count;
    fmi2Boolean* valuesDirty;
};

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

std::int32_t getNumberOfReals(const InstanceName& name);
std::int32_t getNumberOfOutputs(const InstanceName& name);
std::int32_t getNumberOfInputs(const InstanceName& name);

// What one getData delivered: the number of values, and why none arrived
// when getData gave no array.
struct OutputDelivery {
    std::size_t count;
    std::string missing;
};
// Empty when the delivery holds every one of nOut outputs; otherwise what
// did not arrive, for the host's warning.
std::string outputShortfall(const OutputDelivery& delivery, std::int32_t nOut);

// Needs the caller's AttachScope.
OutputDelivery getoutputsfromveltra(const RealValues& reals);
// Fetches the outputs first when the instance is exactly in initialisation
// mode, then refreshes the copy block. Returns the outputShortfall of that
// fetch (empty when nothing was fetched).
std::string calculateValues(const RealValues& reals, bool initializationMode);
// Runs for every value a host reads: inline.
inline fmi2Real getReal(const RealValues& reals, fmi2Real time, fmi2ValueReference vr) {
    const fmi2Real value = reals.values[vr];
    diag::traceLine("getReal  time: ", time, "  vr:", vr, "  value: ", value);
    return value;
}
// The inputs block for a step: entries 2*nOut .. 2*nOut+nIn-1, in place.
struct InputBlock {
    const fmi2Real* values;
    std::size_t count;
};
InputBlock gatherInputs(const RealValues& reals, std::int32_t nOut, std::int32_t nIn);

}  // namespace vt::bridge
