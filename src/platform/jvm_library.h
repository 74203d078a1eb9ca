// Finding and loading a Java VM library for an FMU that may start its own VM.
// Only FMUs that ask for it (a settings file in their resources) get here:
// by default the library joins the VM its host already runs and loads none.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

#include "platform/jvm_lookup.h"

namespace vt::platform {

using CreateJavaVMFn = jint(JNICALL*)(JavaVM**, void**, void*);

struct JvmLibrary {
    GetCreatedJavaVMsFn getCreated = nullptr;
    CreateJavaVMFn create = nullptr;
    bool usable() const noexcept { return getCreated != nullptr && create != nullptr; }
};

// The Java VM library some part of this process has loaded already (the
// host, another FMU, an earlier load of this library); none when none is.
JvmLibrary loadedJvmLibrary() noexcept;

// Loads the library at `path` and keeps it loaded for the rest of the
// process: a VM created through it outlives every FMU library, including
// this one being unloaded and loaded again. On failure `error` says why.
JvmLibrary loadJvmLibrary(const std::string& path, std::string& error);

// A place a Java VM library may be: where its path came from, and either
// the library to try or why the place has none.
struct JvmCandidate {
    std::string origin;   // "jvm.library /opt/jdk", "JAVA_HOME /opt/jdk", ...
    std::string path;     // the library to try; empty when `problem` says why not
    std::string problem;
};

// The places, in order: `configured` (a library file or a Java home; left
// out when empty), the Java home in JAVA_HOME, the Java home of the `java`
// program found on PATH. A library reached twice is listed once.
std::vector<JvmCandidate> jvmCandidates(const std::string& configured);

// What a user can install or set so that a Java VM library is found.
const char* jvmInstallHint() noexcept;

}  // namespace vt::platform
