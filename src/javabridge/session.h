// The calling thread's attachment to the Java VM that the host runs, and the
// one process-wide session object every instance talks to: the JNI side of
// javabridge/bridge.h.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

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

// A Java array the batched calls of one instance refill rather than make
// anew; made again when the length a call needs changes. The Java side is
// handed it only for the length of a call.
template <typename Array>
struct ReusedArray {
    GlobalRef<Array> array;
    jsize length = -1;
};

// What the bridge keeps of one instance on the Java side.
struct JavaInstance {
    // Its name as a Java string, made once for all the calls on its behalf.
    GlobalRef<jstring> name;
    // Batched path: the values fmi2SetReal accepted since the instance's
    // last Java call, which carries them (a step sends them with its inputs).
    std::vector<jint> heldRefs;
    std::vector<jdouble> heldValues;
    ReusedArray<jintArray> setRefs;
    ReusedArray<jdoubleArray> setValues;
    ReusedArray<jdoubleArray> stepInputs;
    ReusedArray<jdoubleArray> stepValues;
};

}  // namespace vt::bridge
