/*
 * Windows side of the Java VM library search and load: file tests, the Java home layouts, and the
 * JAVA_HOME and java.exe lookups that jvmCandidates uses, plus loading jvm.dll or finding one
 * already loaded. Paths travel as UTF-8 std::string and are widened to UTF-16 only for each wide
 * Windows call, then narrowed on the way back. Both loaders read the two JNI entry points through
 * entryPoints, and a library lacking either is not usable.
 */
#include <windows.h>

#include <string>

#include "platform/jvm_library.h"
#include "platform/jvm_search.h"

namespace vt::platform {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call, with no buffer, returns the UTF-16 length needed; a failed conversion gives
    // 0 and so an empty result.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                            length);
    }
    return wide;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // Same two-pass sizing as widen, counting UTF-8 bytes instead.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0],
                            length, nullptr, nullptr);
    }
    return out;
}

}  // namespace

namespace jvmsearch {

const char* const kLibraryInHome = "bin\\server\\jvm.dll";
const char* const kJavaProgram = "java.exe";
const char* const kNoJavaOnPath = "no java.exe on it";

// INVALID_FILE_ATTRIBUTES when the path is missing or unreadable, which isFile and isDirectory
// both treat as neither.
static DWORD attributesOf(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str());
}

bool isFile(const std::string& path) {
    const DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isDirectory(const std::string& path) {
    const DWORD a = attributesOf(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string libraryInHome(std::string home) {
    while (!home.empty() && (home.back() == '\\' || home.back() == '/')) home.pop_back();
    // The library directly in the home first, then the one under its jre folder.
    for (const char* layout : {"\\bin\\server\\jvm.dll", "\\jre\\bin\\server\\jvm.dll"}) {
        if (isFile(home + layout)) return home + layout;
    }
    return {};
}

static std::string environment(const wchar_t* name) {
    // With no buffer the call returns the size needed including the terminating NUL, and 0 when
    // the variable is not set.
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, &value[0], length);
    // The second call returns the characters written without the NUL, so this drops the
    // terminator: a value of 8 characters needs 9 and writes 8.
    value.resize(written);
    return narrow(value);
}

std::string parentOf(const std::string& path) {
    // No root special case: C:\java.exe gives C:.
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Windows programs on PATH are not links to resolve.
std::string resolvedPath(const std::string& path) { return path; }

std::string javaHome() { return environment(L"JAVA_HOME"); }

std::string javaOnPath() {
    wchar_t java[MAX_PATH];
    // Uses the system's standard search order, which includes PATH; the length excludes the NUL,
    // and MAX_PATH or more means the buffer was too small.
    const DWORD length = SearchPathW(nullptr, L"java.exe", nullptr, MAX_PATH, java, nullptr);
    if (length == 0 || length >= MAX_PATH) return {};
    return narrow(std::wstring(java, length));
}

}  // namespace jvmsearch

namespace {

// Through the generic function pointer type: FARPROC's own signature is
// only a placeholder.
template <typename Fn>
Fn procedure(HMODULE module, const char* name) {
    const FARPROC address = GetProcAddress(module, name);
    return address == nullptr ? nullptr
                              : reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

JvmLibrary entryPoints(HMODULE module) {
    JvmLibrary library;
    library.getCreated = procedure<GetCreatedJavaVMsFn>(module, "JNI_GetCreatedJavaVMs");
    library.create = procedure<CreateJavaVMFn>(module, "JNI_CreateJavaVM");
    return library;
}

}  // namespace

JvmLibrary loadedJvmLibrary() noexcept {
    // Finds jvm.dll only if it is already loaded, without adding a reference, so nothing here
    // needs freeing.
    HMODULE module = GetModuleHandleW(L"jvm.dll");
    if (module == nullptr) return {};
    return entryPoints(module);
}

JvmLibrary loadJvmLibrary(const std::string& path, std::string& error) {
    // Its own folder first for its dependencies; never freed.
    HMODULE module =
        LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        // The reason carries only the numeric Win32 error code.
        error = path + ": LoadLibrary failed with error " + std::to_string(GetLastError());
        return {};
    }
    JvmLibrary library = entryPoints(module);
    // A library missing an entry point is still returned and stays loaded, with whichever pointer
    // was found set, so callers must check usable().
    if (!library.usable()) error = path + " has no JNI_CreateJavaVM or JNI_GetCreatedJavaVMs";
    return library;
}

const char* jvmInstallHint() noexcept {
    return "Install a Java runtime (11 or newer) and set JAVA_HOME to its folder or put its bin "
           "folder on PATH";
}

}  // namespace vt::platform
