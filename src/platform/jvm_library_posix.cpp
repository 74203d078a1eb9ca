#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/jvm_library.h"
#include "platform/jvm_search.h"

namespace vt::platform {

namespace jvmsearch {

const char* const kLibraryInHome = "lib/server/libjvm.so";
const char* const kJavaProgram = "java";
const char* const kNoJavaOnPath = "no java program on it";

bool isFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a Java home keeps its VM library: a JDK or JRE from 9 on, then the
// two layouts of Java 8. Messages name the first.
constexpr const char* kHomeLayouts[] = {"/lib/server/libjvm.so", "/jre/lib/server/libjvm.so",
                                        "/lib/amd64/server/libjvm.so",
                                        "/jre/lib/amd64/server/libjvm.so"};

std::string libraryInHome(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    for (const char* layout : kHomeLayouts) {
        if (isFile(home + layout)) return home + layout;
    }
    return {};
}

std::string javaOnPath() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    const std::string entries = path;
    std::size_t begin = 0;
    while (begin <= entries.size()) {
        std::size_t end = entries.find(':', begin);
        if (end == std::string::npos) end = entries.size();
        const std::string folder = entries.substr(begin, end - begin);
        // An empty entry would mean the host's current folder: not a place
        // a library should pick a program from.
        if (!folder.empty() && folder.front() == '/') {
            const std::string candidate = folder + "/java";
            if (isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
                // /usr/bin/java is usually a chain of links into the Java home's bin/.
                return resolvedPath(candidate);
            }
        }
        begin = end + 1;
    }
    return {};
}

std::string javaHome() {
    const char* home = std::getenv("JAVA_HOME");
    return home != nullptr ? home : "";
}

}  // namespace jvmsearch

namespace {

JvmLibrary entryPoints(void* handle) {
    JvmLibrary library;
    library.getCreated =
        reinterpret_cast<GetCreatedJavaVMsFn>(dlsym(handle, "JNI_GetCreatedJavaVMs"));
    library.create = reinterpret_cast<CreateJavaVMFn>(dlsym(handle, "JNI_CreateJavaVM"));
    return library;
}

}  // namespace

JvmLibrary loadedJvmLibrary() noexcept {
    JvmLibrary library;
    library.getCreated = findGetCreatedJavaVMs();
    if (library.getCreated == nullptr) return library;
    library.create = reinterpret_cast<CreateJavaVMFn>(dlsym(RTLD_DEFAULT, "JNI_CreateJavaVM"));
    if (library.create == nullptr) {
        // Loaded outside the global scope: found by its soname, as the VM query does.
        if (void* handle = dlopen("libjvm.so", RTLD_NOLOAD | RTLD_LAZY)) {
            library.create = reinterpret_cast<CreateJavaVMFn>(dlsym(handle, "JNI_CreateJavaVM"));
            dlclose(handle);
        }
    }
    return library;
}

JvmLibrary loadJvmLibrary(const std::string& path, std::string& error) {
    // Global, as the java launcher loads it: hosts and FMUs that only join a
    // VM find this one with dlsym(RTLD_DEFAULT). Never closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "dlopen failed";
        return {};
    }
    JvmLibrary library = entryPoints(handle);
    if (!library.usable()) error = path + " has no JNI_CreateJavaVM or JNI_GetCreatedJavaVMs";
    return library;
}

const char* jvmInstallHint() noexcept {
    return "Install a Java runtime (11 or newer, e.g. the package openjdk-17-jre-headless) and set "
           "JAVA_HOME to its folder or put its bin folder on PATH";
}

}  // namespace vt::platform
