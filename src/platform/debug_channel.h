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

// Marks one call into the library on this thread. While a thread is inside
// one (counted, so nested calls share it), whether lines are being dropped
// is decided once and holds to its end: an export's dozen lines with nobody
// listening then cost one look at the clock instead of one each. A viewer
// that starts in the middle of a call gets the lines of the next one on.
// Outside any such call every line looks afresh.
void enterTraceCall() noexcept;
void leaveTraceCall() noexcept;

class TraceCallScope {
public:
    TraceCallScope() noexcept { enterTraceCall(); }
    ~TraceCallScope() { leaveTraceCall(); }
    TraceCallScope(const TraceCallScope&) = delete;
    TraceCallScope& operator=(const TraceCallScope&) = delete;
};

#if !defined(_WIN32)
// Where the trace viewer listens when the host process does not capture the
// trace itself. Per user, so that other users cannot read it.
std::string traceSocketPath();

// Sends one line to the viewer's socket; a no-op when nobody listens.
void sendToTraceSocket(const char* text, std::size_t length) noexcept;
#endif

}  // namespace vt::platform
