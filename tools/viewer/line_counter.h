// Per sending process: how many lines arrived and how many of its numbered
// lines never did. Each copy of the library in a process numbers the lines
// it offers to the socket and names itself in every frame (its origin); a
// gap in one copy's numbers is lines dropped on a full queue.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

namespace vt::viewer {

class LineCounter {
public:
    struct Totals {
        std::uint64_t received = 0;
        std::uint64_t missed = 0;
        std::uint64_t notShown = 0;  // received, then dropped by this viewer (its output was blocked)
        std::uint64_t jumps = 0;     // numbers that made no sense, reported and left out of `missed`
    };

    struct Jump {
        std::uint64_t expected;
        std::uint64_t received;
    };

    struct Seen {
        std::uint64_t newlyMissed = 0;  // lines lost just before this one
        bool restarted = false;         // numbering began anew: another program under this id
        std::optional<Jump> jump;       // a number too far off to be lost lines
    };

    // A forward gap this large is not lines lost on a full queue (that would
    // take days of a process tracing flat out with nothing getting through)
    // but a sender that is broken, or not the library: it is reported, and
    // counting starts again from that number.
    static constexpr std::uint64_t kAbsurdGap = std::uint64_t{1} << 32;
    // Threads of one copy may overtake each other between taking a number and
    // sending it; a line further back than this is a jump as well.
    static constexpr std::uint64_t kLateWindow = std::uint64_t{1} << 16;

    // One line from pid, sent by the library copy `origin` with its number
    // when it had one.
    Seen add(pid_t pid, std::uint64_t origin, std::optional<std::uint64_t> sequence);
    // A line of pid that was received but not shown.
    void notShown(pid_t pid) { ++totals_[pid].notShown; }

    const std::map<pid_t, Totals>& totals() const noexcept { return totals_; }

private:
    struct State {
        std::uint64_t next = 0;  // the number expected next
        bool numbered = false;
        std::uint64_t missed = 0;  // of this copy: what a late line may take back
    };
    std::map<std::pair<pid_t, std::uint64_t>, State> states_;
    std::map<pid_t, Totals> totals_;
};

}  // namespace vt::viewer
