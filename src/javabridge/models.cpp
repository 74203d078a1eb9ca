#include "javabridge/models.h"

#include <cstdint>

#include "diag/trace.h"
#include "javabridge/calls.h"
#include "javabridge/own_classes.h"
#include "javabridge/session.h"

namespace vt::bridge {

using diag::traceLine;
using diag::traceWide;

namespace {

// A model whose session class offers the batched contract is asked for its
// dimensions once, right after it was made; a model that cannot answer is
// dropped again, as it could not be driven.
bool readLayout(BridgeState& state, const InstanceName& name, ModelLayout& layout) {
    layout = {};
    // Without its Java side (its name could not be made) a model takes the plain path.
    if (!offersBatched(state.methodIds) || name.java == nullptr) return true;
    AttachScope scope;
    CallFailure failure;
    if (callGetLayout(scope, name, layout, &failure)) return true;
    traceWide(u"FATAL ERROR: j_getLayout");
    state.lastError = failureReason(failure, "getLayout", "null");
    callDoFreeInstance(name, false);
    layout = {};
    return false;
}

// The start-up sequence of an instantiation, leaving the reason of a failure
// in the shared state's lastError. `javaInstance` receives the name made for the
// Java side's instance.
bool startModel(BridgeState& state, const char* instanceName, const char* resourceLocation,
                JavaInstance*& javaInstance, ModelLayout& layout) {
    traceWide(u"doInstantiate");
    state.lastError.clear();
    // Wraps around rather than overflow: the count only names attempts in the trace.
    state.instantiationCount =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(state.instantiationCount) + 1u);
    traceLine("counter: ", state.instantiationCount);
    traceWide(u"setup java");
    // An FMU that brings its own Java may start the VM here.
    if (!prepareOwnJava(state, resourceLocation)) return false;
    // Holds this thread attached for the whole preparation of the Java side.
    AttachScope scope{AttachScope::ForSetup{}};
    if (!scope.setupSucceeded()) {
        state.lastError = javaUnavailableReason(state);
        return false;
    }
    const std::string noSession = createSessionObject(state);
    if (!state.sessionObject) {
        traceWide(u"FATAL ERROR: veltrasim is null");
        state.lastError = "Cannot find Java classes: " + noSession;
        return false;
    }
    CallFailure failure;
    if (!callInitConnection(&failure)) {
        traceWide(u"FATAL ERROR: not connected");
        state.lastError = "Not connected: " + failureReason(failure, "doInitConnection");
        return false;
    }
    javaInstance = makeJavaInstance(instanceName);
    if (!callDoInstantiate({instanceName, javaInstance}, resourceLocation, &failure)) {
        traceWide(u"FATAL ERROR: j_doInstantiate");
        state.lastError = failureReason(failure, "doInstantiate");
        return false;
    }
    return readLayout(state, {instanceName, javaInstance}, layout);
}

}  // namespace

OpenedModel openModel(const char* instanceName, const char* resourceLocation) {
    BridgeLock lock;
    BridgeState& state = lock.state();
    JavaInstance* javaInstance = nullptr;
    ModelLayout layout;
    if (startModel(state, instanceName, resourceLocation, javaInstance, layout)) {
        ++state.liveModels;
        return {true, {}, javaInstance, layout};
    }
    freeJavaInstance(javaInstance);
    // Nothing of a failed attempt outlives it when no instance needs it:
    // a host that unloads the library next would leak the session object,
    // and an FMU's own jars would stay open (locked, on Windows).
    if (state.liveModels == 0) releaseUnusedJava();
    return {false, state.lastError, nullptr, {}};
}

bool reopenModel(const InstanceName& name, const char* resourceLocation, ModelLayout& layout,
                 std::string& reason) {
    BridgeLock lock;
    BridgeState& state = lock.state();
    state.lastError.clear();
    callDoFreeInstance(name, false);
    CallFailure failure;
    if (!callDoInstantiate(name, resourceLocation, &failure)) {
        traceWide(u"FATAL ERROR: j_doInstantiate");
        state.lastError = failureReason(failure, "doInstantiate");
        reason = state.lastError;
        layout = {};
        return false;
    }
    if (!readLayout(state, {name.text, name.java}, layout)) {
        reason = state.lastError;
        return false;
    }
    return true;
}

void closeModel(const InstanceName& name, JavaInstance* javaInstance) {
    BridgeLock lock;
    BridgeState& state = lock.state();
    state.liveModels = state.liveModels > 0 ? state.liveModels - 1 : 0;
    callDoFreeInstance(name, state.liveModels == 0);
    if (javaInstance != nullptr) {
        AttachScope scope;
        freeJavaInstance(javaInstance);
    }
}

}  // namespace vt::bridge
