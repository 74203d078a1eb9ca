// vtfmu-run runs the FMU in a child process and watches it from the process
// the user started: a stranger's FMU may crash, abort, call exit(), kill its
// process, or (Java) call System.exit or Runtime.halt, and none of that may
// end the runner silently, pass for a success, lose the rows written so
// far or leave the unpacked FMU behind. Only a separate process survives
// all of these alike; signal handlers and exit hooks in the FMU's own
// process see some of them and can trust nothing once memory is corrupt.
//
// The supervisor owns the temporary folder (made before the fork, removed
// after the child ended, however it ended; a helper process removes it
// should the supervisor itself be killed outright), the stop signals (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT: the first asks the child to stop at its next
// step, a second ends it at once) and --timeout. The child's rows wait in
// memory shared with the supervisor (RowBuffer), which appends what the
// output file lacks when the child dies: they outlive it, at the cost of one
// write per 64 KiB rather than per row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt::runner {

struct SupervisorPlan {
    std::optional<double> timeoutSeconds;
    bool needsWorkFolder = false;          // the FMU is an archive to unpack
    std::vector<std::string> csvFiles;     // named in the report when rows were kept
    std::vector<std::string> plotFiles;    // removed when the run made them and left them empty
    int instances = 1;
};

// How long a run stopped by --timeout may take to finish its current step
// and end before it is ended at once.
constexpr double kTimeoutGraceSeconds = 2.0;

// Runs `run` in a child process and returns the exit code for the runner:
// the child's own when it ended on its own; otherwise one of the codes
// for a crashed or exited FMU, a timeout or an interruption, after one line
// on stderr saying what happened. `run` gets the work folder (empty unless
// asked for) and returns the exit code.
int superviseRun(const SupervisorPlan& plan, const std::function<int(const std::string& workFolder)>& run);

// The signal's name as the C headers spell it ("SIGSEGV"), or "signal N".
std::string signalName(int number);

}  // namespace vt::runner
