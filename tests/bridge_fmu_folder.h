// An FMU binary loaded with dlopen from an extracted FMU folder, the way C
// and Python hosts load an FMU, for the tests of self-contained FMUs. Each
// folder holds its own copy of the library, so each copy has its own bridge.
#pragma once

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fmi2/fmi2Functions.h"
#include "vtfmu/facts.h"
#include "process.h"
#include "support/recording_logger.h"

namespace vt::test::own {

namespace fs = std::filesystem;

inline constexpr const char* kFmuGuid = vtfmu::kGuid;

// The FMU's binary for this platform, which vtfmu-pack names after the
// model identifier: the one shared object in binaries/linux64/.
inline fs::path binaryIn(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder / "binaries/linux64", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".so") return it->path();
    return folder / "binaries/linux64/(no shared object here).so";
}

// An FMU binary loaded from its extracted folder, with the calls a
// co-simulation host makes.
class LoadedFmu {
public:
    explicit LoadedFmu(const fs::path& folder) : folder_(folder) { load(); }
    ~LoadedFmu() { unload(); }
    LoadedFmu(const LoadedFmu&) = delete;
    LoadedFmu& operator=(const LoadedFmu&) = delete;

    void load() {
        const std::string library = binaryIn(folder_).string();
        handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
#define VT_RESOLVE(name) name = reinterpret_cast<fmi2##name##TYPE*>(symbol("fmi2" #name));
        VT_RESOLVE(Instantiate) VT_RESOLVE(FreeInstance) VT_RESOLVE(SetupExperiment)
        VT_RESOLVE(EnterInitializationMode) VT_RESOLVE(ExitInitializationMode)
        VT_RESOLVE(SetReal) VT_RESOLVE(GetReal) VT_RESOLVE(DoStep) VT_RESOLVE(Terminate)
        VT_RESOLVE(Reset)
#undef VT_RESOLVE
    }

    // Unloads the library for good: false when it stayed in the process.
    bool unload() {
        if (handle_ == nullptr) return true;
        dlclose(handle_);
        handle_ = nullptr;
        const std::string library = binaryIn(folder_).string();
        void* still = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) dlclose(still);
        return still == nullptr;
    }

    fmi2Component instantiate(const char* name) {
        // Escaped as FMPy and most hosts do (a path here may hold blanks).
        std::string uri = "file://";
        for (const unsigned char c : (folder_ / "resources").string()) {
            if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
                uri += static_cast<char>(c);
            } else {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                uri += escaped;
            }
        }
        return Instantiate(name, fmi2CoSimulation, kFmuGuid, uri.c_str(), &callbacks_, fmi2False,
                           fmi2False);
    }

    fmi2InstantiateTYPE* Instantiate = nullptr;
    fmi2FreeInstanceTYPE* FreeInstance = nullptr;
    fmi2SetupExperimentTYPE* SetupExperiment = nullptr;
    fmi2EnterInitializationModeTYPE* EnterInitializationMode = nullptr;
    fmi2ExitInitializationModeTYPE* ExitInitializationMode = nullptr;
    fmi2SetRealTYPE* SetReal = nullptr;
    fmi2GetRealTYPE* GetReal = nullptr;
    fmi2DoStepTYPE* DoStep = nullptr;
    fmi2TerminateTYPE* Terminate = nullptr;
    fmi2ResetTYPE* Reset = nullptr;

private:
    void* symbol(const char* name) {
        void* found = dlsym(handle_, name);
        if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
        return found;
    }

    fs::path folder_;
    void* handle_ = nullptr;
    fmi2CallbackFunctions callbacks_{vt::test::recordingLogger, std::calloc, std::free, nullptr,
                                     nullptr};
};

// A copy of an extracted FMU whose settings file says what this run needs.
inline fs::path copyFmu(const vt::tools_test::TempDir& dir, const std::string& source,
                        const std::string& name, const std::string& settings) {
    const fs::path target = fs::path(dir.path()) / name;
    fs::copy(source, target, fs::copy_options::recursive);
    std::ofstream(target / vtfmu::kJvmSettingsEntry, std::ios::trunc) << settings;
    return target;
}

}  // namespace vt::test::own
