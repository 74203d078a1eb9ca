// The one place where anything thrown inside an export is stopped before it
// could cross the C boundary.
#pragma once

#include <exception>

#include "fmi2/fmi2Functions.h"
#include "platform/debug_channel.h"

namespace vt::fmi {

// Traces the failure and, when an instance is given, moves it to modelError
// and tells the host.
void reportInternalError(const char* name, fmi2Component c, const char* what) noexcept;

template <typename Result, typename Body>
Result guarded(const char* name, fmi2Component c, Result failure, Body&& body) noexcept {
    // The whole export, its failure report included, is one call for the trace.
    platform::TraceCallScope traceCall;
    try {
        return body();
    } catch (const std::exception& e) {
        reportInternalError(name, c, e.what());
    } catch (...) {
        reportInternalError(name, c, "unknown exception");
    }
    return failure;
}

}  // namespace vt::fmi
