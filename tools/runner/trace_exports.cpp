// The FMU library looks for these two names in the host process (dlsym with
// RTLD_DEFAULT) and, when they exist, sends every trace line to them (and
// asks vtfmuTraceWanted first whether to compose any). The
// runner always provides them, so --trace can show the lines in order with
// the runner's own messages; without --trace they go on to the viewer's
// socket exactly as they would from a host without them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debug_channel.h"
#include "platform/utf.h"
#include "runner/console.h"
#include "runner/trace_exports.h"
#include "runner/trace_lines.h"

namespace {
std::atomic<bool> traceToStderr{false};
std::mutex linesMutex;
vt::runner::TraceLines lines;  // guarded by linesMutex

void emit(const char* text, std::size_t length) noexcept {
    if (traceToStderr.load(std::memory_order_relaxed)) {
        try {
            const auto when = std::chrono::system_clock::now();
            std::string line(text, length);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            std::lock_guard<std::mutex> lock(linesMutex);
            if (const auto shown = lines.format(line, when)) vt::runner::console::line("[trace] " + *shown);
        } catch (...) {
            // Out of memory while tracing: the line is lost, the run goes on.
        }
    } else {
        vt::platform::sendToTraceSocket(text, length);
    }
}

// Lines nobody would receive are dropped before any work: the library
// sends several for every FMI call.
bool dropped() noexcept {
    return !traceToStderr.load(std::memory_order_relaxed) && vt::platform::traceSocketQuiet();
}
}  // namespace

namespace vt::runner {
void setTraceToStderr(bool on) noexcept { traceToStderr.store(on, std::memory_order_relaxed); }

void setTraceInstance(const std::string& name) {
    // Only --trace shows the instance; without it every FMI call of every
    // worker would meet here for nothing.
    if (!traceToStderr.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.setInstance(name);
}
}  // namespace vt::runner

extern "C" {

// The library asks before composing the lines of a call: none while they
// would be dropped.
__attribute__((visibility("default"))) int vtfmuTraceWanted() { return dropped() ? 0 : 1; }

__attribute__((visibility("default"))) void OutputDebugStringA(const char* text) {
    if (text == nullptr || dropped()) return;
    emit(text, std::strlen(text));
}

__attribute__((visibility("default"))) void OutputDebugStringW(const char16_t* text) {
    if (text == nullptr || dropped()) return;
    try {
        const std::string utf8 = vt::platform::utf16ToUtf8(text);
        emit(utf8.data(), utf8.size());
    } catch (...) {
    }
}

}  // extern "C"
