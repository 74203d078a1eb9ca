// What vtfmu-pack makes of its options: the FMU, written after every check.
#pragma once

#include <string>
#include <vector>

namespace vt::pack {

struct Options {
    std::string description;
    std::string modelClass;
    std::string library;
    std::string windowsLibrary;
    std::string kitJar;
    std::string java;
    std::vector<std::string> jars;
    std::vector<std::string> resources;
    std::string output;
    // Whether the FMU may start its own Java VM and loads its session class
    // from its own jars: asked for with --self-contained, the default with
    // --model-class unless --no-self-contained.
    bool selfContained = false;
    bool notSelfContained = false;
    std::vector<std::string> jvmOptions;
    std::string jvmLibrary;
    std::string modelIdentifier;  // empty: from the model's name
};

// Where this program was installed from, or built: <prefix>/bin/vtfmu-pack
// finds <prefix>/<relative>; in the build tree `built`. Throws UsageError.
std::string companion(const std::string& given, const char* option, const std::string& relative,
                      const std::string& built);

// Writes the FMU; throws UsageError or std::runtime_error. Returns the exit status.
int pack(const Options& o);

}  // namespace vt::pack
