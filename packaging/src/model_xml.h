// modelDescription.xml for an FMU whose binary is libvtfmu.
#pragma once

#include <string>

#include "model_description.h"

namespace vt::pack {

// The library accepts only this GUID: every FMU built on it carries the same one.
inline constexpr const char* kGuid = "{BA0A9140-44D0-41C3-AAA7-C152C647039F}";
inline constexpr const char* kModelIdentifier = "libvtfmu";
inline constexpr const char* kGenerationTool = "vtfmu-pack";

// Value references follow the library's layout: outputs 0..n-1, their copies
// n..2n-1, inputs from 2n, then the parameters. The variables are listed in
// that order. Co-simulation only.
std::string modelDescriptionXml(const ModelDescription& model);

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

}  // namespace vt::pack
