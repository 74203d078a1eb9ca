#include <windows.h>

#include "platform/jvm_lookup.h"

namespace vt::platform {

GetCreatedJavaVMsFn findGetCreatedJavaVMs() noexcept {
    HMODULE jvm = GetModuleHandleW(L"jvm.dll");
    if (jvm == nullptr) return nullptr;
    return reinterpret_cast<GetCreatedJavaVMsFn>(GetProcAddress(jvm, "JNI_GetCreatedJavaVMs"));
}

}  // namespace vt::platform
