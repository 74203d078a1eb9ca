#include "diag/trace.h"

#include "platform/debug_channel.h"

namespace vt::diag {

void traceWide(const char16_t* text) noexcept { platform::debugOutputWide(text); }

void traceNarrow(const char* text) noexcept {
    if (text != nullptr) platform::debugOutputNarrow(text);
}

}  // namespace vt::diag
