// Shared by the export families that need the Java model.
#pragma once

#include <string>

#include "fmi/instance.h"
#include "javabridge/calls.h"

namespace vt::fmi {

// True (after an error message) when no session object exists to compute the
// model: a call that needs the model must not answer with a silent success.
bool reportSessionMissing(FmuInstance* instance, const char* name);
inline bool sessionMissing(FmuInstance* instance, const char* name) {
    return !bridge::hasSession() && reportSessionMissing(instance, name);
}

// Outputs the Java side did not deliver leave every status as it is, but the
// host hears of it once per instance: one fmi2Warning naming what was
// missing. `shortfall` empty: everything arrived.
void warnOutputsMissing(FmuInstance* instance, const char* name, const std::string& shortfall);

}  // namespace vt::fmi
