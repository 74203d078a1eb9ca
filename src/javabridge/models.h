// The lifecycle of one model on the Java side, as the FMI layer asks for it:
// open (the whole start-up of the bridge for an instantiation), reopen (for
// a reset) and close. Each answers with its reason when it fails.
#pragma once

#include <string>

#include "javabridge/bridge.h"

namespace vt::bridge {

struct OpenedModel {
    bool ok;
    // Why the model could not be opened (the bridge's own words or the Java side's).
    std::string reason;
    // The instance's Java name, made once for its life (null: none could be
    // made, and every call makes its own). Given back to closeModel.
    JavaInstance* javaInstance;
    // Its dimensions, when the session class offers the batched contract.
    ModelLayout layout;
};

// Counts the attempt, finds or starts the Java VM (an FMU that brings its own
// Java may start one), makes the session object, connects it and has the
// Java side instantiate the model. A model opened counts as live until
// closeModel; nothing of a failed attempt is kept when no model is live.
OpenedModel openModel(const char* instanceName, const char* resourceLocation);

// fmi2Reset's Java side: the model is dropped and made again under the same
// name and resource location, as a new instance would be; `layout` receives
// the new model's.
bool reopenModel(const InstanceName& name, const char* resourceLocation, ModelLayout& layout,
                 std::string& reason);

// Tells the Java side the model is gone, lets go of its Java name and, with
// the last live model, of the session object and an FMU's own classes.
void closeModel(const InstanceName& name, JavaInstance* javaInstance);

}  // namespace vt::bridge
