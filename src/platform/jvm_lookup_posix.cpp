#include <dlfcn.h>

#include <atomic>

#include "platform/jvm_lookup.h"

namespace vt::platform {

GetCreatedJavaVMsFn findGetCreatedJavaVMs() noexcept {
    // Only a hit is remembered: a VM may be loaded after we were.
    static std::atomic<GetCreatedJavaVMsFn> cached{nullptr};
    if (GetCreatedJavaVMsFn fn = cached.load(std::memory_order_acquire)) return fn;

    auto fn = reinterpret_cast<GetCreatedJavaVMsFn>(dlsym(RTLD_DEFAULT, "JNI_GetCreatedJavaVMs"));
    if (fn == nullptr) {
        // libjvm loaded with RTLD_LOCAL (the usual case for launchers) is not in
        // the global scope; ask for it by name without loading it.
        if (void* handle = dlopen("libjvm.so", RTLD_NOLOAD | RTLD_LAZY)) {
            fn = reinterpret_cast<GetCreatedJavaVMsFn>(dlsym(handle, "JNI_GetCreatedJavaVMs"));
            dlclose(handle);  // drops only the reference NOLOAD added
        }
    }
    if (fn != nullptr) cached.store(fn, std::memory_order_release);
    return fn;
}

}  // namespace vt::platform
