// vtfmu-run sweep: many runs of one FMU, each a row of a runs file, on
// several threads of one process with one Java VM; and vtfmu-run merge,
// which joins the folders of a study's shards.
//
// The output folder holds one CSV per complete run (NAME.csv), summary.csv
// (one row per run that ran, in the runs file's order) and .sweep/, the
// study's state: per run a ".started" mark while it runs and a ".done" file
// with its summary row once it ended. A run's CSV is written as .NAME.csv.part
// and renamed when the run completed, so NAME.csv is always a whole run.
//
// Containment: the runs execute in the supervisor's child process. When an
// FMU takes that process down, the supervisor starts a new child for the
// runs left. A crash with one run in flight marks that run "crashed"; with
// several in flight, each of them is run again alone, one at a time, so that
// only the run that crashes again is marked and the innocent ones complete.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runner/session.h"

namespace vt::runner {

struct SweepOptions {
    RunOptions run;  // what applies to every run; inputs and start values add to each row's
    std::string runsFile;
    std::string outputFolder;
    int jobs = 1;
    bool resume = false;
    int shard = 1;  // 1-based
    int shards = 1;
};

// One row of the runs file.
struct SweepRun {
    std::size_t row = 0;  // 1-based data row of the runs file
    std::string name;
    std::vector<std::string> values;  // one per value column, as written
};

struct RunsFile {
    std::vector<std::string> columns;  // the value columns (not "run")
    std::vector<SweepRun> runs;
};

// Throws RunError(Exit::usage) naming the file and line.
RunsFile parseRunsFile(const std::string& text, const std::string& origin);
RunsFile loadRunsFile(const std::string& path);

// The runs of shard k of n: the k-th of n contiguous, equal (within one)
// parts of the runs file.
std::vector<SweepRun> shardOf(const std::vector<SweepRun>& runs, int k, int n);

// "K/N" -> {K, N}; throws RunError(Exit::usage).
std::pair<int, int> parseShard(const std::string& text);

// The whole study, from the process the user started: prepares the output
// folder, runs children under the supervisor until every run of the shard
// ended (or a stop), writes summary.csv. Returns the exit code: 0 when every
// run succeeded, Exit::runsFailed when some failed, 130 when interrupted.
int runSweep(const SweepOptions& options);

// vtfmu-run merge: the shards' folders into `output` as if one process had
// run them all. Returns the exit code; refusals throw RunError.
int mergeShards(const std::string& output, const std::vector<std::string>& shards);

}  // namespace vt::runner
