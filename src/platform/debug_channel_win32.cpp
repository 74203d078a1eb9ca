#include <windows.h>

#include "platform/debug_channel.h"

namespace vt::platform {

void debugOutputWide(const char16_t* text) noexcept {
    if (text != nullptr) OutputDebugStringW(reinterpret_cast<const wchar_t*>(text));
}

void debugOutputNarrow(const char* text) noexcept {
    if (text != nullptr) OutputDebugStringA(text);
}

bool debugOutputWanted() noexcept { return true; }

}  // namespace vt::platform
