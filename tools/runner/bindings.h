// What each instance of a run is given: its inputs (constants and input
// files) and the start values set before initialisation.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/fmu_instance.h"
#include "runner/inputs.h"
#include "runner/model_description.h"

namespace vt::runner {

std::string instanceName(int k);

// What the command line gives to each of `instances` instances, as options
// "[instK:]NAME=VALUE" and "[instK:]PATH".
struct GivenValues {
    int instances = 1;
    std::vector<std::string> inputs;
    std::vector<std::string> inputFiles;
    std::vector<std::string> startValues;
};

// Per instance, in model order. The bindings point into `tables`, which
// receives the input files read. Throws RunError.
std::vector<std::vector<InputBinding>> bindInputs(const GivenValues& given, const ModelDescription& md,
                                                  std::vector<std::unique_ptr<InputTable>>& tables);

using StartValues = std::vector<std::pair<const Variable*, Value>>;

// Per instance, in model order. Throws RunError.
std::vector<StartValues> bindStartValues(const GivenValues& given, const ModelDescription& md);

// The inputs an instance's run drives, for the plot's input panel.
std::vector<const Variable*> drivenInputs(const std::vector<InputBinding>& bindings);

}  // namespace vt::runner
