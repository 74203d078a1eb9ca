// The process-wide debug-output channel: one call sends one whole line.
#pragma once

#include <cstddef>
#include <string>

namespace vt::platform {

// Fire and forget: never blocks, never fails, never splits a line.
void debugOutputWide(const char16_t* text) noexcept;
void debugOutputNarrow(const char* text) noexcept;

// False while a line would only be dropped, so that callers can skip
// composing it. Lines may still be dropped when this says true.
bool debugOutputWanted() noexcept;

#if !defined(_WIN32)
// Where the trace viewer listens when the host process does not capture the
// trace itself. Per user, so that other users cannot read it.
std::string traceSocketPath();

// Sends one line to the viewer's socket; a no-op when nobody listens.
void sendToTraceSocket(const char* text, std::size_t length) noexcept;
#endif

}  // namespace vt::platform
