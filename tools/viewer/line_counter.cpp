#include "viewer/line_counter.h"

namespace vt::viewer {

namespace {
// Senders the viewer keeps numbers for. Any process of the user may send,
// and each frame may claim a new origin: beyond this the states start over
// (a forgotten sender's next line opens its count again, as for a sender
// first seen), so a flood of made-up origins cannot grow the viewer.
constexpr std::size_t kMaxSenders = 1 << 16;
}  // namespace

LineCounter::Seen LineCounter::add(pid_t pid, std::uint64_t origin, std::optional<std::uint64_t> sequence) {
    Seen seen;
    Totals& totals = totals_[pid];
    ++totals.received;
    if (!sequence) return seen;  // an unnumbered sender: nothing to count
    if (states_.size() >= kMaxSenders && states_.find({pid, origin}) == states_.end()) states_.clear();
    State& state = states_[{pid, origin}];
    const std::uint64_t n = *sequence;
    if (!state.numbered) {
        // Lines before the first one seen were sent before this viewer
        // listened (or to another one): not missed by this viewer.
        state.numbered = true;
    } else if (n == 0 && state.next > 1) {
        seen.restarted = true;  // exec, or a new process under a reused id
    } else if (n >= state.next) {
        if (n - state.next >= kAbsurdGap) {
            seen.jump = Jump{state.next, n};
            ++totals.jumps;
        } else {
            seen.newlyMissed = n - state.next;
            totals.missed += seen.newlyMissed;
            state.missed += seen.newlyMissed;
        }
    } else if (state.next - n > kLateWindow) {
        seen.jump = Jump{state.next, n};
        ++totals.jumps;
    } else {
        // A late line (threads overtook each other) was counted as missed
        // when the line after it came; it is not missed after all.
        if (state.missed > 0) {
            --state.missed;
            --totals.missed;
        }
        return seen;
    }
    state.next = n + 1;
    return seen;
}

}  // namespace vt::viewer
