// An in-process trace listener, as a host that captures the library's trace
// provides it: the two debug-output functions, found by the library with
// dlsym. It reads every line as a real listener must (its length), and
// counts lines and bytes. Loaded by the step benchmark after a first copy of
// the library has settled for no listener.
#include <atomic>
#include <cstddef>
#include <cstring>

namespace {
std::atomic<std::size_t> lines{0};
std::atomic<std::size_t> units{0};
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void OutputDebugStringW(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    lines.fetch_add(1, std::memory_order_relaxed);
    units.fetch_add(length, std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void OutputDebugStringA(const char* text) {
    lines.fetch_add(1, std::memory_order_relaxed);
    units.fetch_add(std::strlen(text), std::memory_order_relaxed);
}

__attribute__((visibility("default"))) std::size_t vtfmuBenchListenerLines() {
    return lines.load(std::memory_order_relaxed);
}

}  // extern "C"
