#include <windows.h>

#include <atomic>

#include "platform/jvm_lookup.h"

namespace vt::platform {

// A jni_md.h meant for LP64 systems (jlong as `long`) would make jlong 32 bits
// here and cut every long passed to or from Java.
static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1,
              "JNI types of 64-bit Windows");
static_assert(sizeof(void*) == 8, "libvtfmu.dll is a 64-bit DLL");

GetCreatedJavaVMsFn findGetCreatedJavaVMs() noexcept {
    // Only a hit is remembered: the host may start its VM after loading us.
    // A loaded jvm.dll is never unloaded again.
    static std::atomic<GetCreatedJavaVMsFn> cached{nullptr};
    if (GetCreatedJavaVMsFn fn = cached.load(std::memory_order_acquire)) return fn;

    // Asks for the module only if the host has loaded it; never loads one.
    HMODULE jvm = GetModuleHandleW(L"jvm.dll");
    if (jvm == nullptr) return nullptr;
    const FARPROC address = GetProcAddress(jvm, "JNI_GetCreatedJavaVMs");
    if (address == nullptr) return nullptr;
    // Through the generic function pointer type: FARPROC's own signature is
    // only a placeholder.
    const auto fn = reinterpret_cast<GetCreatedJavaVMsFn>(reinterpret_cast<void (*)()>(address));
    cached.store(fn, std::memory_order_release);
    return fn;
}

}  // namespace vt::platform
