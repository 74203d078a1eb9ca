#include "fmi/boundary.h"

#include "diag/trace.h"
#include "fmi/instance.h"

namespace vt::fmi {

void reportInternalError(const char* name, fmi2Component c, const char* what) noexcept {
    diag::traceLine(name, ": internal error: ", what);
    if (c == nullptr) return;
    try {
        auto* instance = static_cast<FmuInstance*>(c);
        instance->state = modelError;
        errorMessage(instance, "%s: Internal error: %s", name, what);
    } catch (...) {
        // The host's logger threw; nothing more can be reported.
    }
}

}  // namespace vt::fmi
