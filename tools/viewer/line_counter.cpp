#include "viewer/line_counter.h"

namespace vt::viewer {

LineCounter::Seen LineCounter::add(pid_t pid, std::optional<std::uint64_t> sequence) {
    Seen seen;
    Totals& totals = totals_[pid];
    ++totals.received;
    if (!sequence) return seen;  // an unnumbered sender: nothing to count
    State& state = states_[pid];
    const std::uint64_t n = *sequence;
    if (!state.numbered) {
        // Lines before the first one seen were sent before this viewer
        // listened (or to another one): not missed by this viewer.
        state.numbered = true;
    } else if (n == 0 && state.next > 1) {
        seen.restarted = true;  // exec, or a new process under a reused id
    } else if (n >= state.next) {
        seen.newlyMissed = n - state.next;
        totals.missed += seen.newlyMissed;
    } else if (totals.missed > 0) {
        // Threads of one process may overtake each other between taking a
        // number and sending: a late line was counted as missed.
        --totals.missed;
        return seen;
    }
    state.next = n + 1;
    return seen;
}

}  // namespace vt::viewer
