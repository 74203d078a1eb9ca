/*
 * Loads the FMU's shared library for this build's platform from
 * binaries/<platform>/<modelIdentifier>.so, resolves the FMI functions the runner calls, and
 * requires the binary to report FMI "2.0" and the "default" types platform. The constructor either
 * leaves an open handle with every required pointer set, or throws RunError(noBinary) after
 * closing any handle it opened; the destructor closes it. Only fmi2GetRealStatus may be absent,
 * and exports lets callers ask for other names.
 */
#include "runner/fmu_binary.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

#include "runner/errors.h"

namespace fs = std::filesystem;

namespace vt::runner {

// Chosen at compile time; "unknown" names a folder an FMU will not have, so loading then fails as
// a missing binary.
const char* fmuPlatformName() noexcept {
#if defined(__linux__) && defined(__x86_64__)
    return "linux64";
#elif defined(__linux__) && defined(__i386__)
    return "linux32";
#elif defined(__APPLE__)
    return "darwin64";
#else
    return "unknown";
#endif
}

namespace {

// Subfolder names of binaries, comma-separated; a missing folder or any error ends the list,
// possibly empty.
std::string platformsPresent(const fs::path& binaries) {
    std::error_code ec;
    std::string list;
    for (fs::directory_iterator it(binaries, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        if (!list.empty()) list += ", ";
        list += it->path().filename().string();
    }
    return list;
}

template <typename Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn*& target) {
    // Clears any earlier message; the result is then judged only by a null symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw RunError(Exit::noBinary, path + " does not export " + name);
    target = reinterpret_cast<Fn*>(symbol);
}

}  // namespace

FmuBinary::FmuBinary(const std::string& fmuRoot, const std::string& modelIdentifier) {
    const fs::path binaries = fs::path(fmuRoot) / "binaries";
    const fs::path file = binaries / fmuPlatformName() / (modelIdentifier + ".so");
    path_ = file.string();
    std::error_code ec;
    // The message names the platforms the FMU does have, such as "it has binaries for linux32", or
    // says it has none.
    if (!fs::is_regular_file(file, ec)) {
        const std::string present = platformsPresent(binaries);
        throw RunError(Exit::noBinary, std::string("the FMU has no binary for ") + fmuPlatformName() + " (binaries/" +
                                           fmuPlatformName() + "/" + modelIdentifier + ".so; it has " +
                                           (present.empty() ? std::string("no binaries at all") : "binaries for " + present) +
                                           ")");
    }
    // RTLD_LOCAL: two FMUs' identical function names must not meet.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw RunError(Exit::noBinary, "cannot load " + path_ + ": " + (why != nullptr ? why : "unknown reason"));
    }
    // A constructor that throws runs no destructor, so the handle is closed here before
    // rethrowing.
    try {
        resolve(handle_, path_, "fmi2GetTypesPlatform", fmi_.getTypesPlatform);
        resolve(handle_, path_, "fmi2GetVersion", fmi_.getVersion);
        resolve(handle_, path_, "fmi2SetDebugLogging", fmi_.setDebugLogging);
        resolve(handle_, path_, "fmi2Instantiate", fmi_.instantiate);
        resolve(handle_, path_, "fmi2FreeInstance", fmi_.freeInstance);
        resolve(handle_, path_, "fmi2SetupExperiment", fmi_.setupExperiment);
        resolve(handle_, path_, "fmi2EnterInitializationMode", fmi_.enterInitializationMode);
        resolve(handle_, path_, "fmi2ExitInitializationMode", fmi_.exitInitializationMode);
        resolve(handle_, path_, "fmi2Terminate", fmi_.terminate);
        resolve(handle_, path_, "fmi2GetReal", fmi_.getReal);
        resolve(handle_, path_, "fmi2GetInteger", fmi_.getInteger);
        resolve(handle_, path_, "fmi2GetBoolean", fmi_.getBoolean);
        resolve(handle_, path_, "fmi2GetString", fmi_.getString);
        resolve(handle_, path_, "fmi2SetReal", fmi_.setReal);
        resolve(handle_, path_, "fmi2SetInteger", fmi_.setInteger);
        resolve(handle_, path_, "fmi2SetBoolean", fmi_.setBoolean);
        resolve(handle_, path_, "fmi2SetString", fmi_.setString);
        resolve(handle_, path_, "fmi2DoStep", fmi_.doStep);
        resolve(handle_, path_, "fmi2GetBooleanStatus", fmi_.getBooleanStatus);
        // Asked only when the FMU ends a run itself; without it the run ends
        // where the refused step began, as before it was asked.
        fmi_.getRealStatus = reinterpret_cast<decltype(fmi_.getRealStatus)>(dlsym(handle_, "fmi2GetRealStatus"));

        // These calls run the loaded library's own code.
        const char* version = fmi_.getVersion();
        if (version == nullptr || std::strcmp(version, "2.0") != 0)
            throw RunError(Exit::noBinary, path_ + " implements FMI version \"" +
                                               (version != nullptr ? version : "(null)") + "\", not \"2.0\"");
        const char* platform = fmi_.getTypesPlatform();
        if (platform == nullptr || std::strcmp(platform, "default") != 0)
            throw RunError(Exit::noBinary, path_ + " uses FMI types platform \"" +
                                               (platform != nullptr ? platform : "(null)") + "\", not \"default\"");
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

// A symbol that resolves to null counts as not exported.
bool FmuBinary::exports(const char* name) const noexcept { return dlsym(handle_, name) != nullptr; }

FmuBinary::~FmuBinary() {
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace vt::runner
