// `vtfmu-run info FMU`: what the model is and what it offers, before a run.
#pragma once

#include <cstdio>
#include <filesystem>

#include "runner/model_description.h"

namespace vt::runner {

// root: the unpacked FMU, for its binaries and jars.
void printModelInfo(std::FILE* out, const ModelDescription& md, const std::filesystem::path& root);

}  // namespace vt::runner
