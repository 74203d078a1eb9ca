// The kit's Java helpers that vtfmu-pack runs in a JVM of their own: the
// describer of a model class and the probe of a hand-written session class.
#pragma once

#include <string>
#include <vector>

namespace vt::pack {

struct JavaSetup {
    std::string java;    // the java launcher
    std::string kitJar;  // vtfmu-kit.jar
};

// The description text the kit's describer writes for a model class, with
// the kit jar and the given jars on the class path. Throws std::runtime_error
// with the describer's sentence.
std::string describeModelClass(const JavaSetup& setup, const std::vector<std::string>& jars,
                               const std::string& modelClass);

struct SessionDimensions {
    long outputs = 0;
    long inputs = 0;
    long reals = 0;
};

// Instantiates the session class of the jars once, with resourcesFolder as
// its resource location, and returns the dimensions it answers. Throws
// std::runtime_error with the reason when it cannot.
SessionDimensions probeSession(const JavaSetup& setup, const std::vector<std::string>& jars,
                               const std::string& resourcesFolder);

}  // namespace vt::pack
