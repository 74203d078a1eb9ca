// The runner's debug-output sink, found by the FMU library by name.
#pragma once

#include <string>

namespace vt::runner {

// true: trace lines go to stderr; false: on to the trace viewer's socket.
void setTraceToStderr(bool on) noexcept;

// The instance the runner is about to call, named on the --trace lines.
void setTraceInstance(const std::string& name);

}  // namespace vt::runner
