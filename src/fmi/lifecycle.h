// Shared by the export families that need the Java model.
#pragma once

#include "fmi/instance.h"

namespace vt::fmi {

// True (after an error message) when no session object exists to compute the
// model: a call that needs the model must not answer with a silent success.
bool sessionMissing(FmuInstance* instance, const char* name);

}  // namespace vt::fmi
