// The one opening of every export that takes an instance: the boundary that
// stops exceptions, the export's name to the trace, the null and state tests
// of its row in the export table and, where the name is its whole call
// message, the call log. The body runs only for an admitted instance.
#pragma once

#include "diag/trace.h"
#include "fmi/boundary.h"
#include "fmi/instance.h"
#include "javabridge/bridge_lock.h"

namespace vt::fmi {

// Whether the opening logs the export's name as its call message, or the
// body logs a message of its own (with arguments, or after its checks).
enum class CallLog { name, byBody };
// Whether the export holds the bridge lock for all of its work: every export
// whose body reaches Java does, so that its calls, the last error they leave
// and the message that carries it stay together.
enum class Bridge { none, locked };

template <Bridge kBridge = Bridge::none, typename Body>
fmi2Status openExport(ExportId id, fmi2Component c, CallLog log, Body&& body) {
    const ExportInfo& info = exportInfo(id);
    return guarded(info.name, c, fmi2Error, [&]() -> fmi2Status {
        const auto run = [&]() -> fmi2Status {
            diag::traceWide(info.traceName);
            FmuInstance* instance = admit(c, id);
            if (instance == nullptr) return fmi2Error;
            if (log == CallLog::name) callLog(instance, info.name);
            return body(instance);
        };
        if constexpr (kBridge == Bridge::locked) {
            bridge::BridgeLock lock;
            return run();
        } else {
            return run();
        }
    });
}

}  // namespace vt::fmi
