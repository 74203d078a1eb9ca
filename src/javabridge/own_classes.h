// FMUs that bring their own Java: with resources/vtfmu-jvm.properties the
// library may start a Java VM (when the process has none) and loads the
// session class from the FMU's own resources/*.jar through a class loader of
// its own, so that different FMUs, each in its own copy of this library, run
// side by side in one VM. Without the file nothing here happens.
#pragma once

#include <jni.h>

#include <string>

#include "javabridge/bridge_state.h"

namespace vt::bridge {

// Runs at each instantiation, inside its bridge lock, before obtainJavaForSetup.
// Without a settings file (or a resource location that is no local folder)
// it does nothing, not even a trace. With one it makes sure a Java VM
// exists and notes the FMU's jars for the session class. False when the
// settings are bad or no VM can be had, with the reason in lastError.
bool prepareOwnJava(BridgeState& state, const char* resourceLocation);

// The session class loaded from the FMU's jars by a new class loader whose
// parent is the platform class loader (never the host's class path): a local
// reference, or null after tracing why. The loader is kept, as the class it
// made is, until releaseOwnLoader.
jclass loadOwnSessionClass(BridgeState& state, JNIEnv* env);

// The resource location to hand the FMU's own session class: the host's,
// unless the VM cannot spell the folder it names; then a file URI of a
// second name of that folder, valid while the FMU's classes are in use.
std::string javaResourceLocation(BridgeState& state, JNIEnv* env, const char* resourceLocation);

// Closes the FMU's class loader (it holds the FMU's jars open) and forgets
// it; the next instantiation makes a new one. For when the last instance
// is gone, with the session class already forgotten.
void releaseOwnLoader(BridgeState& state, JNIEnv* env);

}  // namespace vt::bridge
