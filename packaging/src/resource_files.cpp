/*
 * Expands one --resource argument into pairs of (name under resources/, source path). A plain file
 * is stored under its own file name; a folder is walked recursively, following directory symlinks,
 * and each regular file is named by the folder's name followed by its path inside it, with '/'
 * separators from entryPath. The folder's files are sorted before being appended, so the archive
 * order does not depend on the iteration order.
 */
#include "resource_files.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace vt::pack {

namespace {

std::string entryPath(const fs::path& relative) {
    return relative.generic_string();
}

}  // namespace

// Files of a --resource argument with their names under resources/.
void collectResource(const std::string& argument,
                     std::vector<std::pair<std::string, std::string>>& files) {
    std::error_code ec;
    const fs::path path(argument);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        throw std::runtime_error("resource '" + argument + "' does not exist");
    }
    // A trailing separator leaves the filename empty, so "data/" takes the last component of its
    // parent and is stored as "data", like "data".
    const fs::path base = path.filename().empty() ? path.parent_path().filename()
                                                  : path.filename();
    if (fs::is_regular_file(status)) {
        files.emplace_back(entryPath(base), argument);
        return;
    }
    if (!fs::is_directory(status)) {
        throw std::runtime_error("resource '" + argument + "' is neither a file nor a folder");
    }
    std::vector<std::pair<std::string, std::string>> found;
    fs::recursive_directory_iterator it(path, fs::directory_options::follow_directory_symlink,
                                        ec);
    // Any listing or status error ends the loop with ec set, and it is reported once after the
    // loop.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status s = it->status(ec);
        if (ec) break;
        if (fs::is_directory(s)) continue;
        if (!fs::is_regular_file(s)) {
            throw std::runtime_error("resource '" + it->path().string() +
                                     "' is neither a file nor a folder");
        }
        found.emplace_back(entryPath(base / fs::relative(it->path(), path)), it->path().string());
    }
    if (ec) {
        throw std::runtime_error("cannot list resource folder '" + argument + "': " +
                                 ec.message());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

}  // namespace vt::pack
