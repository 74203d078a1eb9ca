// modelDescription.xml for an FMU whose binary is libvtfmu.
#pragma once

#include <string>

#include "model_description.h"
#include "vtfmu/facts.h"

namespace vt::pack {

// The library accepts only this GUID: every FMU built on it carries the same one.
using vtfmu::kGuid;
inline constexpr const char* kModelIdentifier = "libvtfmu";
inline constexpr const char* kGenerationTool = "vtfmu-pack";

// Value references follow the library's layout: outputs 0..n-1, their copies
// n..2n-1, inputs from 2n, then the parameters. The variables are listed in
// that order. Co-simulation only.
std::string modelDescriptionXml(const ModelDescription& model);

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

}  // namespace vt::pack
