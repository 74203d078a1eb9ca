// One run of vtfmu-run: FMU files, Java VM, binary, instances, stepping,
// results. Everything the command line decided is in RunOptions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/fmu_files.h"
#include "runner/inputs.h"

namespace vt::runner {

struct RunOptions {
    std::string fmuPath;
    std::optional<double> start;
    std::optional<double> stop;
    std::optional<double> step;
    std::optional<double> tolerance;
    std::optional<double> outputInterval;  // a whole multiple of the step
    std::vector<std::string> record;       // names or patterns; empty: the outputs
    std::vector<std::string> inputs;      // "[instK:]NAME=VALUE"
    std::vector<std::string> inputFiles;  // "[instK:]PATH"
    std::vector<std::string> startValues; // "[instK:]NAME=VALUE", set before initialisation
    Interpolation interpolation = Interpolation::Linear;
    std::string outputPath;
    std::string plotPath;
    bool table = false;
    int instances = 1;
    std::vector<std::string> classPath;
    std::vector<std::string> jvmOptions;
    bool jvm = false;  // start a Java VM even for an FMU without jars
    std::optional<bool> logging;
    std::vector<std::string> logCategories;
    bool trace = false;
    bool quiet = false;
    UnpackLimits unpackLimits;
    std::optional<double> timeout;  // seconds for the whole run
    std::string workFolder;         // where to unpack the FMU (the supervisor's), or empty
};

// Rows up to this count are shown as a table without --table.
constexpr std::size_t kTableRows = 20;

// Throws RunError; returns normally after a complete run.
void runSession(const RunOptions& options);

// The step loop stops at the next step (what the supervisor asks through
// the call record; async-signal-safe).
void requestStop() noexcept;

}  // namespace vt::runner
