// libFuzzer entry points: the VM and the library come up once, then every
// input is one call sequence (see call_sequence.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "fuzz/call_sequence.h"

// The trace goes here instead of to the trace socket; each line is read
// whole, so that a line without its terminator shows up under a sanitizer.
extern "C" __attribute__((visibility("default"))) void OutputDebugStringW(const char16_t* text) {
    if (text == nullptr) return;
    volatile std::size_t n = 0;
    while (text[n] != u'\0') n = n + 1;
}
extern "C" __attribute__((visibility("default"))) void OutputDebugStringA(const char* text) {
    if (text == nullptr) return;
    volatile std::size_t n = std::strlen(text);
    (void)n;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    try {
        vt::fuzz::setUp();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot set up: %s\n", e.what());
        return 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::runCallSequence(data, size);
    return 0;
}
