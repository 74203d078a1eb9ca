/*
 * Reports on a run while it goes and once at its end. Progress throttles calls to update: nothing
 * is shown in the first 500 ms, and after that at most one line every 100 ms goes to
 * console::progress. It stays silent when the caller disables it or the console reports no
 * progress display, and its destructor clears any line it showed. summaryLine builds the closing
 * line from a RunSummary in a fixed order: steps, time span, instances, wall time, then where
 * output went.
 */
#include "runner/progress.h"

#include <cstdio>

#include "runner/console.h"
#include "runner/model_description.h"
#include "runner/results.h"

namespace vt::runner {

// enabled_ is decided once, here. begun_ marks the start of the half-second quiet period.
Progress::Progress(std::size_t totalSteps, bool enabled)
    : total_(totalSteps), enabled_(enabled && console::progressAvailable()), begun_(Clock::now()) {}

Progress::~Progress() { clear(); }

void Progress::update(std::size_t stepsDone, double time) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // last_ starts at the clock's epoch, so the first call after the half second always passes the
    // 100 ms test.
    if (now - begun_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    // A zero total counts as finished, shown as 100%, so there is no division by zero.
    const double fraction = total_ == 0 ? 1.0 : static_cast<double>(stepsDone) / static_cast<double>(total_);
    char text[160];
    // The text is cut at 160 bytes. For example, step 250 of 1000 at t = 2.5 shows "step 250 of
    // 1000   25%".
    std::snprintf(text, sizeof text, "vtfmu-run: t = %-12.6g step %zu of %zu  %3.0f%%", time, stepsDone, total_,
                  fraction * 100.0);
    console::progress(text);
}

void Progress::clear() {
    if (enabled_) console::clearProgress();
}

namespace {

// For example, "a", "b", "c" gives "a, b, c", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ", ") + items[i];
    return text;
}

}  // namespace

std::string summaryLine(const RunSummary& s) {
    char wall[32];
    std::snprintf(wall, sizeof wall, "%.3g s", s.wallSeconds);
    std::string line = "vtfmu-run: ";
    // An interrupted run shows "250 of 1000 steps"; otherwise the count alone, as "1 step" or
    // "1000 steps".
    if (s.interrupted) line += std::to_string(s.steps) + " of " + std::to_string(s.totalSteps) + " steps";
    else line += std::to_string(s.steps) + (s.steps == 1 ? " step" : " steps");
    line += " from t = " + formatTime(s.start) + " to " + formatTime(s.reached);
    if (s.endedByFmu) line += " (ended by the FMU)";
    if (s.instances > 1) {
        line += ", " + std::to_string(s.instances) + " instances";
        // Where they differ, what each reached.
        bool differ = false;
        // Per-instance times are listed only when some differ from the first, for example "(inst1
        // to 5, inst2 to 3.2)".
        for (double r : s.reachedPerInstance) differ = differ || r != s.reachedPerInstance.front();
        if (differ) {
            std::vector<std::string> each;
            for (std::size_t i = 0; i < s.reachedPerInstance.size(); ++i)
                each.push_back("inst" + std::to_string(i + 1) + " to " + formatTime(s.reachedPerInstance[i]));
            line += " (" + joined(each) + ")";
        }
    }
    line += " in " + std::string(wall) + " wall time; ";
    std::vector<std::string> where;
    const std::string rows = std::to_string(s.rows) + (s.rows == 1 ? " row" : " rows");
    if (s.csvToStdout) where.push_back(rows + " on standard output");
    else if (!s.csvFiles.empty()) where.push_back(rows + (s.instances > 1 ? " each" : "") + " in " + joined(s.csvFiles));
    if (!s.plotFiles.empty()) where.push_back((s.plotFiles.size() > 1 ? "plots " : "plot ") + joined(s.plotFiles));
    // When nothing was written, the line names the options that would have written something.
    line += where.empty() ? "no output file (--output FILE, --plot FILE)" : joined(where);
    return line;
}

}  // namespace vt::runner
