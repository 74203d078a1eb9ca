// What a single run and a sweep of many share: the time grid a run follows
// and the FMU's binary with the Java VM it needs, loaded once per process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_alias.h"
#include "runner/fmu_binary.h"
#include "runner/fmu_files.h"
#include "runner/java_vm.h"
#include "runner/model_description.h"
#include "runner/session.h"
#include "runner/time_grid.h"

namespace vt::runner {

// When the run starts and stops, its step and which points become rows.
struct RunTimes {
    TimeGrid grid;
    std::size_t stride;  // steps per row
    std::optional<double> tolerance;
};

// Throws RunError(Exit::usage) naming where a refused time came from.
RunTimes settleTimes(const RunOptions& options, const ModelDescription& md);

// The FMU's binary, and a Java VM when it needs one. The aliases keep the
// ASCII names of non-UTF-8 folders alive for the whole run.
struct LoadedModel {
    std::unique_ptr<FmuBinary> binary;
    std::vector<platform::PathAlias> aliases;
    std::unique_ptr<JavaVm> vm;
    std::string resourceUri;
    // The FMU brings its own Java VM settings, so the library loads its
    // classes with a class loader of their own, which it lets go of with the
    // FMU's last live instance.
    bool ownJavaClasses = false;
};

void loadModel(const RunOptions& options, const FmuFiles& files, const ModelDescription& md, LoadedModel& loaded);

}  // namespace vt::runner
