/*
 * Loads the library under test once per process with dlopen and resolves each FMI 2.0 export plus
 * getver by name into a HostLibrary. Any load failure is kept as text. The header's X-macro lists
 * drive the compile-time checks, the resolving and the expected-name list, so a single list keeps
 * all three in step. fmu() caches the load result in a function-local static and rethrows its
 * error on every call.
 */
#include "support/host_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>
#include <type_traits>

namespace vt::test {

namespace {

// Every name in the lists is declared by our header with its TYPE, and the
// lists hold all 44 of them.
#define VTFMU_CHECK_DECLARED(name) \
    static_assert(std::is_same_v<decltype(::fmi2##name), fmi2##name##TYPE>);
// Compilation fails when a listed name is not declared in the header, or is declared with a type
// other than its TYPE alias.
VTFMU_FMI2_FUNCTIONS(VTFMU_CHECK_DECLARED)
static_assert(std::is_same_v<decltype(::getver), getverTYPE>);
#undef VTFMU_CHECK_DECLARED

#define VTFMU_COUNT(name) +1
// Each X(name) expands to +1, so "0 +1 +1 ..." counts a group: 25 + 10 + 9 gives the 44 entry
// points.
static_assert(0 VTFMU_FMI2_COMMON_FUNCTIONS(VTFMU_COUNT) == 25);
static_assert(0 VTFMU_FMI2_MODEL_EXCHANGE_FUNCTIONS(VTFMU_COUNT) == 10);
static_assert(0 VTFMU_FMI2_CO_SIMULATION_FUNCTIONS(VTFMU_COUNT) == 9);
#undef VTFMU_COUNT

struct LoadResult {
    HostLibrary library;
    std::string error;
};

LoadResult load() {
    LoadResult result;
    try {
        result.library.path = libraryPath();
    } catch (const std::exception& e) {
        result.error = e.what();
        return result;
    }
    // RTLD_NOW binds every symbol at load time, so an unresolved dependency fails here rather than
    // at the first call.
    void* handle = dlopen(result.library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        result.error = "dlopen " + result.library.path + " failed: " + (why ? why : "?");
        return result;
    }
    result.library.handle = handle;
    std::string missing;
    auto resolve = [&](auto*& member, const char* name) {
        // Clears any earlier dlerror state before this lookup.
        dlerror();
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) {
            // Separates names with commas after the first one; every missing name is gathered
            // before a single error is reported.
            missing += missing.empty() ? "" : ", ";
            missing += name;
            return;
        }
        // Casts to the member's own function-pointer type, which the lambda deduces from auto*&
        // for each member it is given.
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(symbol);
    };
#define VTFMU_RESOLVE(name) resolve(result.library.name, "fmi2" #name);
    VTFMU_FMI2_FUNCTIONS(VTFMU_RESOLVE)
#undef VTFMU_RESOLVE
    resolve(result.library.getver, "getver");
    if (!missing.empty()) {
        result.error = result.library.path + " lacks the exports: " + missing;
    }
    return result;
}

}  // namespace

std::string libraryPath() {
    const char* path = std::getenv("VTFMU_LIBRARY");
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error("VTFMU_LIBRARY is not set (run the test through CTest)");
    }
    return path;
}

std::string testVariant() {
    const char* variant = std::getenv("VTFMU_TEST_VARIANT");
    return variant == nullptr ? std::string() : std::string(variant);
}

const HostLibrary& fmu() {
    static const LoadResult loaded = load();
    if (!loaded.error.empty()) throw std::runtime_error(loaded.error);
    return loaded.library;
}

std::vector<std::string> fmi2ExportNames() {
    return {
#define VTFMU_NAME(name) "fmi2" #name,
        VTFMU_FMI2_FUNCTIONS(VTFMU_NAME)
#undef VTFMU_NAME
    };
}

std::string exportTableDifference(const std::set<std::string>& exported) {
    std::vector<std::string> names = fmi2ExportNames();
    names.push_back("getver");
    const std::set<std::string> expected(names.begin(), names.end());
    // The 44 names plus getver should make 45 distinct entries; a smaller set means a list repeats
    // a name.
    if (expected.size() != 45) return "the list of expected names has duplicates";
    std::string missing;
    std::string extra;
    for (const std::string& name : expected) {
        if (exported.count(name) == 0) missing += "\n  " + name;
    }
    for (const std::string& name : exported) {
        if (expected.count(name) == 0) extra += "\n  " + name;
    }
    std::string text;
    if (!missing.empty()) text += "missing:" + missing;
    // The two parts are joined with a newline only when both are present.
    if (!extra.empty()) text += std::string(text.empty() ? "" : "\n") + "exported but not expected:" + extra;
    return text;
}

}  // namespace vt::test
