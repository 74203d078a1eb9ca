// Windows debug channel: the system's debug-output calls, which reach an
// attached debugger or a debug-output viewer and cost little otherwise.
#include <windows.h>

#include "platform/debug_channel.h"

namespace vt::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "fixed texts are UTF-16, as wchar_t is here");

void debugOutputWide(const char16_t* text) noexcept {
    if (text != nullptr) OutputDebugStringW(reinterpret_cast<const wchar_t*>(text));
}

void debugOutputNarrow(const char* text) noexcept {
    if (text != nullptr) OutputDebugStringA(text);
}

// A viewer may read the system-wide debug buffer without attaching to the
// process, so there is no telling whether a line would be dropped.
bool debugOutputWanted() noexcept { return true; }

}  // namespace vt::platform
