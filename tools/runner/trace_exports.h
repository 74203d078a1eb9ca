// The runner's debug-output sink, found by the FMU library by name.
#pragma once

namespace vt::runner {

// true: trace lines go to stderr; false: on to the trace viewer's socket.
void setTraceToStderr(bool on) noexcept;

}  // namespace vt::runner
