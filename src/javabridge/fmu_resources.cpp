/*
 * Turns an FMU resource location, given as a file URI, into a local folder path, and lists the jar
 * files in a folder. resourceUriProblem explains why a file URI carrying '?' or '#' is refused,
 * and localFolderOfUri gives no path for such URIs, for other schemes or for a remote host. Every
 * other URI is percent-decoded into a path. jarsIn returns sorted jar paths, or an empty list when
 * the folder cannot be read.
 */
#include "javabridge/fmu_resources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vt::bridge {

namespace {

// Gives -1 for a non-hex character, so callers check both digits before decoding.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only `text` is folded to lower case, so `prefix` must be written in lower case; a text shorter
// than the prefix fails at its terminating '\0'.
bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char a = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text + 32) : *text;
        if (a != *prefix) return false;
    }
    return true;
}

}  // namespace

std::string resourceUriProblem(const char* uri) {
    if (uri == nullptr || !startsWithNoCase(uri, "file:") || std::strpbrk(uri, "?#") == nullptr) return {};
    return std::string("resource location '") + uri +
           "' has a query or a fragment ('?' or '#'), which the file URI of a local folder cannot have; "
           "write '?' as %3F and '#' as %23";
}

std::optional<std::string> localFolderOfUri(const char* uri) {
    if (uri == nullptr || !startsWithNoCase(uri, "file:") || !resourceUriProblem(uri).empty()) {
        return std::nullopt;
    }
    // Skips the five characters of "file:".
    const char* rest = uri + 5;
    if (std::strncmp(rest, "//", 2) == 0) {
        rest += 2;
        // An authority: empty or "localhost" is this machine; any other host is not ours.
        if (startsWithNoCase(rest, "localhost/")) {
            // Skips only "localhost", leaving its '/' as the path's start.
            rest += 9;
        } else if (*rest != '/') {
            return std::nullopt;
        }
    }
    if (*rest != '/') return std::nullopt;

    std::string path;
    for (const char* p = rest; *p != '\0'; ++p) {
        // For example "%20" becomes a space; a '%' without two hex digits stays literal, and the
        // && stops before p[2] when p[1] is the terminator.
        if (*p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
            const char decoded = static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
            // An encoded NUL would cut the path short, so the URI is refused.
            if (decoded == '\0') return std::nullopt;
            path += decoded;
            p += 2;
        } else {
            path += *p;
        }
    }
#ifdef _WIN32
    // file:///C:/folder names C:/folder.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
#endif
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<std::string> jarsIn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> jars;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    // The error_code forms end the loop on a failure instead of throwing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError)) continue;
        if (it->path().extension() == ".jar") jars.push_back(it->path().u8string());
    }
    // Sorting gives the same order whatever the directory listing returns.
    std::sort(jars.begin(), jars.end());
    return jars;
}

}  // namespace vt::bridge
