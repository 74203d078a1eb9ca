// Logger categories, the per-call message filter and the logger call form.
#pragma once

#include <cstddef>

#include "fmi2/fmi2Functions.h"

namespace vt::diag {

enum Category : int { logAll = 0, logError = 1, logFmiCall = 2, logEvent = 3 };
constexpr int kCategoryCount = 4;

extern const char* const categoryNames[kCategoryCount];

// What a message needs to reach the host: a view over the instance record.
struct LogTarget {
    const fmi2CallbackFunctions* callbacks;
    fmi2ComponentEnvironment componentEnvironment;
    const char* instanceName;
    const fmi2Boolean* logCategories;
};

inline bool categoryEnabled(const fmi2Boolean* logCategories, int category) noexcept {
    if (category < 0 || category >= kCategoryCount) return false;
    return logCategories[category] != fmi2False || logCategories[logAll] != fmi2False;
}

// One logger call; the format is always a constant of ours and every text
// from Java or the host travels as an argument.
template <typename... Args>
void logAlways(const LogTarget& target, fmi2Status status, const char* category,
               const char* format, Args... args) {
    target.callbacks->logger(target.componentEnvironment, target.instanceName, status, category,
                             format, args...);
}

template <typename... Args>
void logIfEnabled(const LogTarget& target, fmi2Status status, int category, const char* format,
                  Args... args) {
    if (!categoryEnabled(target.logCategories, category)) return;
    logAlways(target, status, categoryNames[category], format, args...);
}

// fmi2SetDebugLogging after its state guard: stores the switch, sends the
// call log as the flags stood before, then rebuilds the category flags.
fmi2Status applyDebugLogging(const LogTarget& target, fmi2Boolean* loggingOn,
                             fmi2Boolean* logCategories, fmi2Boolean newLoggingOn,
                             std::size_t nCategories, const fmi2String categories[]);

}  // namespace vt::diag
