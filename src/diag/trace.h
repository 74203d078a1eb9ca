// The always-on debug trace: fixed wide texts, host texts passed through, and
// lines composed from labels and values. Tracing never fails and never
// changes a result.
#pragma once

#include <locale>
#include <sstream>

#include "platform/debug_channel.h"

namespace vt::diag {

void traceWide(const char16_t* text) noexcept;
// A null text (a missing host string) sends nothing.
void traceNarrow(const char* text) noexcept;

// Writes the items into a fresh stream with its default formatting (reals as
// %g would, six significant digits) and sends the result as one line.
template <typename... Items>
void traceLine(const Items&... items) noexcept {
    // Every export composes lines; with no one to receive them, skip the stream.
    if (!platform::debugOutputWanted()) return;
    try {
        std::ostringstream line;
        // Independent of a global locale the host may have installed.
        line.imbue(std::locale::classic());
        (line << ... << items);
        traceNarrow(line.str().c_str());
    } catch (...) {
        // Out of memory while composing: the line is lost, nothing else.
    }
}

}  // namespace vt::diag
