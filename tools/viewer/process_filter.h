// Which sending processes the viewer shows: --pid and --exec. With neither,
// every process; with some, a process that matches any of them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace vt::viewer {

class ProcessFilter {
public:
    ProcessFilter(std::vector<pid_t> pids, std::vector<std::string> names);

    bool everything() const noexcept { return pids_.empty() && names_.empty(); }
    // names: what the process is called (see ProcessNames).
    bool accepts(pid_t pid, const std::vector<std::string>& names) const;

private:
    std::vector<pid_t> pids_;
    std::vector<std::string> names_;
};

// What a process is called, read once per process while it still runs:
// its short name (/proc/PID/comm, at most 15 characters), the file name of
// its program, and that of its first argument. "?" when it is gone.
class ProcessNames {
public:
    const std::vector<std::string>& of(pid_t pid);
    // The process has restarted its line numbers (a new program under the
    // same id): read its names again.
    void forget(pid_t pid) { cache_.erase(pid); }

private:
    std::map<pid_t, std::vector<std::string>> cache_;
};

}  // namespace vt::viewer
