// What each platform tells the search for a Java VM library (jvmCandidates):
// how it knows files, where a Java home keeps the library, and where the
// user's Java is. The order of the search is the same everywhere.
#pragma once

#include <string>

namespace vt::platform::jvmsearch {

bool isFile(const std::string& path);
bool isDirectory(const std::string& path);
// The VM library inside a Java home; empty when it has none.
std::string libraryInHome(std::string home);
// The path with its links resolved where the platform has them: two paths
// that resolve alike are one library.
std::string resolvedPath(const std::string& path);
// JAVA_HOME's value; empty when it is not set.
std::string javaHome();
// The java program found on PATH, links resolved; empty when there is none.
std::string javaOnPath();
// The folder above a path's last separator.
std::string parentOf(const std::string& path);

// For messages: where a Java home keeps the library, and the program's name.
extern const char* const kLibraryInHome;  // "lib/server/libjvm.so"
extern const char* const kJavaProgram;    // "java"
extern const char* const kNoJavaOnPath;   // "no java program on it"

}  // namespace vt::platform::jvmsearch
