// modelDescription.xml for an FMU whose binary is libvtfmu.
#pragma once

#include <string>

#include "model_description.h"
#include "vtfmu/facts.h"

namespace vt::pack {

// The library accepts only this GUID: every FMU built on it carries the same one.
using vtfmu::kGuid;
inline constexpr const char* kGenerationTool = "vtfmu-pack";

// What tells one packed FMU from another in a host: the model identifier
// (and the binary's file name, which follows it) and when it was generated.
struct Identity {
    std::string modelIdentifier;        // a C identifier
    std::string generationDateAndTime;  // "2026-12-13T09:41:07Z"
};

// Value references follow the library's layout: outputs 0..n-1, their copies
// n..2n-1, inputs from 2n, then the parameters. The variables are listed in
// that order. Co-simulation only, so no numberOfEventIndicators.
std::string modelDescriptionXml(const ModelDescription& model, const Identity& identity);

// The model identifier a model name gives: letters, digits and '_' kept,
// any other character as '_', a leading digit behind a '_' ("2-mass lag"
// -> "_2_mass_lag"); "model" when nothing is left.
std::string identifierFromName(const std::string& modelName);

// Empty when `identifier` can name the binaries and the C functions a
// host may prefix with it (FMI's source code FMUs); else why not.
std::string identifierProblem(const std::string& identifier);

// Now, or SOURCE_DATE_EPOCH when set (reproducible builds), as xs:dateTime in UTC.
std::string generationTimeNow();

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

}  // namespace vt::pack
