// The calling thread's attachment to the Java VM that the host runs, and the
// one process-wide session object every instance talks to: the JNI side of
// javabridge/bridge.h.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "javabridge/bridge.h"
#include "javabridge/bridge_state.h"
#include "javabridge/java_exception.h"
#include "javabridge/session_class.h"

namespace vt::bridge {

// Finds the VM and this thread's JNIEnv for an instantiation, attaching the
// thread when the VM does not know it yet.
bool obtainJavaForSetup(BridgeState& state);
// Empty when a session object was made; otherwise why none was.
std::string createSessionObject(BridgeState& state);
std::string getJavaProperty(const char* key);

// Why this thread has no JNIEnv after obtainJavaForSetup or an AttachScope
// failed, in words a host's user can act on.
std::string javaUnavailableReason(const BridgeState& state);
// Why the session class could not be found, in the same words.
std::string sessionClassMissingReason(const BridgeState& state);

// Drops the session object (after the last instance is freed).
void releaseSession(BridgeState& state);
// Drops the cached session class, so that the next lookup finds it anew.
void forgetSessionClass(BridgeState& state);

// An instance's name as a Java string, made once for all the calls made on
// its behalf.
struct JavaName {
    GlobalRef<jstring> text;
};

}  // namespace vt::bridge
