// Per sending process: how many lines arrived and how many of its numbered
// lines never did. The library numbers each line it offers to the socket;
// a gap in the numbers is lines dropped on a full queue.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>

namespace vt::viewer {

class LineCounter {
public:
    struct Totals {
        std::uint64_t received = 0;
        std::uint64_t missed = 0;
    };

    struct Seen {
        std::uint64_t newlyMissed = 0;  // lines lost just before this one
        bool restarted = false;         // numbering began anew: another program under this id
    };

    // One line from pid, with its number when it had one.
    Seen add(pid_t pid, std::optional<std::uint64_t> sequence);

    const std::map<pid_t, Totals>& totals() const noexcept { return totals_; }

private:
    struct State {
        std::uint64_t next = 0;  // the number expected next
        bool numbered = false;
    };
    std::map<pid_t, State> states_;
    std::map<pid_t, Totals> totals_;
};

}  // namespace vt::viewer
