// What a run says about itself: a progress line while it runs (only on a
// terminal; a log file or a pipe gets nothing), and one summary line at
// the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace vt::runner {

class Progress {
public:
    // enabled: false for --quiet. Shows nothing during the first half second.
    Progress(std::size_t totalSteps, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::size_t stepsDone, double time);
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    std::size_t total_;
    bool enabled_;
    Clock::time_point begun_;
    Clock::time_point last_{};
};

struct RunSummary {
    std::size_t steps = 0;       // steps completed
    std::size_t totalSteps = 0;  // steps planned
    double start = 0;
    double reached = 0;          // simulated time at the last completed step
    double wallSeconds = 0;
    std::size_t rows = 0;        // rows per instance
    int instances = 1;
    std::vector<std::string> csvFiles;   // written, in instance order
    std::vector<std::string> plotFiles;
    bool csvToStdout = false;
    bool interrupted = false;
    // An FMU ended the run itself: the time each instance reached.
    bool endedByFmu = false;
    std::vector<double> reachedPerInstance;
};

// "vtfmu-run: 1000 steps to t = 10 in 0.52 s; 1001 rows in out.csv, plot out.svg"
std::string summaryLine(const RunSummary& s);

}  // namespace vt::runner
