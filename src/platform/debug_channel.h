// The process-wide debug-output channel: one call sends one whole line.
#pragma once

#include <cstddef>
#include <string>

#include "vtfmu/facts.h"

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
#if !defined(_WIN32)
struct TraceCallState {
    int depth;
    // A line of the current outermost call found nobody listening. Only
    // kept while depth > 0: it dies with the call it was found in.
    bool quiet;
};
// Constant-initialised: no per-access initialisation check.
inline thread_local TraceCallState traceCallState{0, false};

inline void enterTraceCall() noexcept { ++traceCallState.depth; }
inline void leaveTraceCall() noexcept {
    TraceCallState& call = traceCallState;
    if (--call.depth <= 0) {
        call.depth = 0;
        call.quiet = false;
    }
}
// True when this line would only be dropped, as a line of this call already
// found out: the caller can skip it without a call.
inline bool lineKnownDropped() noexcept { return traceCallState.quiet; }
#else
// A viewer may read the system-wide debug buffer without attaching to the
// process: a line is never known to be dropped.
inline void enterTraceCall() noexcept {}
inline void leaveTraceCall() noexcept {}
inline bool lineKnownDropped() noexcept { return false; }
#endif

class TraceCallScope {
public:
    TraceCallScope() noexcept { enterTraceCall(); }
    ~TraceCallScope() { leaveTraceCall(); }
    TraceCallScope(const TraceCallScope&) = delete;
    TraceCallScope& operator=(const TraceCallScope&) = delete;
};

#if !defined(_WIN32)
// A host that takes the lines in process (exporting OutputDebugStringW or
// OutputDebugStringA) may also export `int vtfmuTraceWanted(void)`: while it
// answers 0, the library composes and sends no lines. Asked once per call
// into the library, as a quiet socket is.
inline constexpr const char* kHostTraceWantedExport = "vtfmuTraceWanted";

// The environment variable that moves the trace socket's folder. A user can
// keep two sessions' traces apart with it. The folder must still be private
// (ours, mode 0700, not a symbolic link) or nothing is sent.
using vtfmu::kTraceFolderVariable;

// Where the trace viewer listens when the host process does not capture the
// trace itself. Per user, so that other users cannot read it. With the
// variable above set: "<its value>/vtfmu-trace.sock" (a value that is not an
// absolute path is kept as given; the library sends nothing to it).
std::string traceSocketPath();

// Sends one line to the viewer's socket; a no-op when nobody listens.
void sendToTraceSocket(const char* text, std::size_t length) noexcept;

// True while sendToTraceSocket would drop a line without looking (nobody
// listened a moment ago): a host that relays the library's lines to the
// socket can skip preparing them. A look at the clock, no system call.
bool traceSocketQuiet() noexcept;
#endif

}  // namespace vt::platform
