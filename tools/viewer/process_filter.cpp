/*
 * Decides whether a sending process passes the viewer's pid and name filter, and reads the names a
 * process goes by from /proc. ProcessNames::of supplies the list that ProcessFilter::accepts
 * compares with wanted names, caching it per pid until forget or a wholesale clear.
 */
#include "viewer/process_filter.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace vt::viewer {

namespace {

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ProcessFilter::ProcessFilter(std::vector<pid_t> pids, std::vector<std::string> names)
    : pids_(std::move(pids)), names_(std::move(names)) {}

bool ProcessFilter::accepts(pid_t pid, const std::vector<std::string>& names) const {
    if (everything()) return true;
    if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) return true;
    for (const std::string& wanted : names_) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == wanted) return true;
            // The kernel keeps only 15 characters of the short name (the first).
            if (i == 0 && names[i].size() == 15 && wanted.compare(0, 15, names[i]) == 0) return true;
        }
    }
    return false;
}

const std::vector<std::string>& ProcessNames::of(pid_t pid) {
    const auto found = cache_.find(pid);
    if (found != cache_.end()) return found->second;
    std::vector<std::string> names;
    // Pids of zero or below skip /proc and end up as "?".
    if (pid > 0) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::ifstream comm(proc + "/comm");
        std::string shortName;
        if (std::getline(comm, shortName) && !shortName.empty()) names.push_back(shortName);
        char target[4096];
        const ssize_t n = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
        // readlink adds no terminating NUL, so the text is cut at its byte count n; a failed read
        // (-1) adds nothing.
        if (n > 0) names.push_back(baseName(std::string(target, static_cast<std::size_t>(n))));
        std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
        std::string first;
        // Arguments in cmdline are NUL-separated, so reading up to the first NUL yields the first
        // argument.
        if (std::getline(cmdline, first, '\0') && !first.empty()) names.push_back(baseName(first));
    }
    if (names.empty()) names.push_back("?");
    // Past 4096 entries the whole cache is dropped, invalidating references returned earlier.
    if (cache_.size() > 4096) cache_.clear();
    return cache_.emplace(pid, std::move(names)).first->second;
}

}  // namespace vt::viewer
