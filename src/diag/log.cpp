/*
 * Maps the host's category names onto the per-instance flags that the logger filter reads.
 * applyDebugLogging stores the switch and logs the call under the old flags. It then clears every
 * flag and sets either all of them (empty list) or only the matched names to the new switch value.
 * Names that are null or unmatched get a warning that bypasses the filter, under the logError
 * category name.
 */
#include "diag/log.h"

#include <cstring>

namespace vt::diag {

// Indexed by Category, so the order must match the enum's values.
const char* const categoryNames[kCategoryCount] = {"logAll", "logError", "logFmiCall", "logEvent"};

namespace {
void warnUnsupported(const LogTarget& target, const char* name) {
    logAlways(target, fmi2Warning, categoryNames[logError],
              "logging category '%s' is not supported by model", name);
}
}  // namespace

fmi2Status applyDebugLogging(const LogTarget& target, fmi2Boolean* loggingOn,
                             fmi2Boolean* logCategories, fmi2Boolean newLoggingOn,
                             std::size_t nCategories, const fmi2String categories[]) {
    *loggingOn = newLoggingOn;
    // Sent before the flags change: switching on is not logged, switching off is.
    logIfEnabled(target, fmi2OK, logFmiCall, "fmi2SetDebugLogging");

    // Cleared first, so a name left out of this call ends up off even if an earlier call turned it
    // on.
    for (int i = 0; i < kCategoryCount; ++i) logCategories[i] = fmi2False;

    if (nCategories == 0) {
        for (int i = 0; i < kCategoryCount; ++i) logCategories[i] = newLoggingOn;
        return fmi2OK;
    }
    if (categories == nullptr) {
        // A count without an array names nothing we could read.
        warnUnsupported(target, "(null)");
        return fmi2OK;
    }
    for (std::size_t n = 0; n < nCategories; ++n) {
        const char* name = categories[n];
        if (name == nullptr) {
            warnUnsupported(target, "(null)");
            continue;
        }
        bool matched = false;
        for (int i = 0; i < kCategoryCount && !matched; ++i) {
            if (std::strcmp(name, categoryNames[i]) == 0) {
                logCategories[i] = newLoggingOn;
                matched = true;
            }
        }
        if (!matched) warnUnsupported(target, name);
    }
    // Unknown names are warned about, not refused, so the call still succeeds.
    return fmi2OK;
}

}  // namespace vt::diag
