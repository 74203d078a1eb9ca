// resources/vtfmu-jvm.properties for an FMU that may start its own Java VM
// and loads its session class from its own jars (--self-contained).
#pragma once

#include <string>
#include <vector>

#include "vtfmu/facts.h"

namespace vt::pack {

using vtfmu::kJvmSettingsEntry;

// The file's text; throws std::invalid_argument for an option or a library
// path that cannot be written as one line, or a relative library path.
std::string jvmSettingsText(const std::vector<std::string>& options, const std::string& library);

}  // namespace vt::pack
