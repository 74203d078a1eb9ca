// Which variables --start-value may set: those a host may give a value
// before initialisation other than inputs (which --input sets).
#pragma once

#include <optional>
#include <string>

#include "runner/model_description.h"

namespace vt::runner {

// Empty when the variable's start value may be set; otherwise why not, as a
// phrase that follows the quoted name ("\"y\" is ...").
std::optional<std::string> whyStartNotSettable(const Variable& v);

}  // namespace vt::runner
