// Finds JNI_GetCreatedJavaVMs in a Java VM that the host has already loaded.
#pragma once

#include <jni.h>

namespace vt::platform {

using GetCreatedJavaVMsFn = jint(JNICALL*)(JavaVM**, jsize, jsize*);

// Null when no Java VM library is loaded in this process.
GetCreatedJavaVMsFn findGetCreatedJavaVMs() noexcept;

}  // namespace vt::platform
