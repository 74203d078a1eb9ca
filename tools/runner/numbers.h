// Strict number parsing shared by the command line, the model description
// and CSV files.
#pragma once

#include <optional>
#include <string_view>

#include "fmi2/fmi2TypesPlatform.h"

namespace vt::runner {

// The whole text must be the number, finite, and in range.
std::optional<double> parseReal(std::string_view text);
std::optional<fmi2Integer> parseInteger(std::string_view text);
// true and false in any case (other tools write True), 1 and 0.
std::optional<fmi2Boolean> parseBoolean(std::string_view text);

}  // namespace vt::runner
