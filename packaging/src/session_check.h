// The Java side of an FMU checked before it is written: its session class
// instantiated from the FMU's own resources, and the Java VM options it asks for.
#pragma once

#include <string>
#include <vector>

#include "fmu_archive.h"
#include "java_helpers.h"
#include "model_description.h"

namespace vt::pack {

// Throws std::runtime_error when the session class's answers disagree with
// the description (`describedBy` names where that came from).
void checkSession(const JavaSetup& java, const std::vector<ArchiveEntry>& entries,
                  const ModelDescription& model, const std::string& describedBy);

// Each jvm.option as the packaging JDK's VM sees it: "java OPTIONS -version".
// An option it refuses would make every instantiation of the FMU fail in a
// process without a VM; refused here, in the VM's own words.
void checkJvmOptions(const std::string& java, const std::vector<std::string>& options);

}  // namespace vt::pack
