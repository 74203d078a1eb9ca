/*
 * Builds the ordered list of places a Java VM library may be, each holding either a library path
 * to try or the reason the place has none. It checks the configured file or folder, then
 * JAVA_HOME, then the Java home above the java program on PATH, using the platform's jvmsearch
 * helpers. Places without a library stay in the list with their problem, so a caller can report
 * every place it looked.
 */
#include <set>

#include "platform/jvm_library.h"
#include "platform/jvm_search.h"

namespace vt::platform {

std::vector<JvmCandidate> jvmCandidates(const std::string& configured) {
    using namespace jvmsearch;
    std::vector<JvmCandidate> found;
    std::set<std::string> seen;
    const auto none = [&](const std::string& origin, const std::string& problem) {
        found.push_back({origin, {}, problem});
    };
    const auto add = [&](const std::string& path, const std::string& origin) {
        // Duplicates are judged by resolved path, but the path is stored as given; a library
        // reached again is dropped without an entry, keeping the first origin.
        if (seen.insert(resolvedPath(path)).second) found.push_back({origin, path, {}});
    };
    const std::string layout = kLibraryInHome;

    if (!configured.empty()) {
        const std::string origin = "jvm.library " + configured;
        if (isFile(configured)) {
            add(configured, origin);
        } else if (isDirectory(configured)) {
            const std::string library = libraryInHome(configured);
            if (library.empty()) {
                none(origin, "a folder without " + layout);
            } else {
                add(library, origin);
            }
        } else {
            none(origin, "no such file or folder");
        }
    }

    const std::string home = javaHome();
    if (home.empty()) {
        none("JAVA_HOME", "not set");
    } else {
        const std::string library = libraryInHome(home);
        if (library.empty()) {
            none("JAVA_HOME " + home, "no " + layout + " in it");
        } else {
            add(library, "JAVA_HOME " + home);
        }
    }

    const std::string java = javaOnPath();
    if (java.empty()) {
        none("PATH", kNoJavaOnPath);
    } else {
        // The program sits in the Java home's bin folder.
        const std::string origin = std::string(kJavaProgram) + " on PATH " + java;
        // Two levels up from the program: /opt/jdk/bin/java gives /opt/jdk as the Java home to
        // search.
        const std::string library = libraryInHome(parentOf(parentOf(java)));
        if (library.empty()) {
            none(origin, "no " + layout + " in its Java home");
        } else {
            add(library, origin);
        }
    }
    return found;
}

}  // namespace vt::platform
