// vtfmu-run: co-simulates an FMI 2.0 co-simulation FMU; for one whose
// binary talks to a Java session object, with the Java VM started in this
// process.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runner/console.h"
#include "runner/errors.h"
#include "runner/fmu_files.h"
#include "runner/model_description.h"
#include "runner/numbers.h"
#include "runner/model_info.h"
#include "runner/results.h"
#include "runner/session.h"
#include "runner/supervisor.h"
#include "runner/sweep.h"

#ifndef VTFMU_VERSION
// Used only when the build passes no version of its own; both --version and the help text print
// this value after "vtfmu-run ".
#define VTFMU_VERSION "unknown"
#endif

namespace {

using vt::runner::Exit;
using vt::runner::RunError;

// The exit-code table ends the help of the main command and of sweep. Each code is the number of
// the matching Exit value, which runAndReport, answerSubcommand and main pass back through
// static_cast<int>. A new Exit value needs a line here as well.
const char* const kExitCodes =
    "Exit codes:\n"
    "  0    the run completed\n"
    "  1    internal error of vtfmu-run\n"
    "  2    bad command line: unknown option, unparsable or non-finite number, step <= 0,\n"
    "       stop before start, unknown instance in instK:\n"
    "  3    FMU unreadable: missing, not a zip archive, damaged, no modelDescription.xml\n"
    "  4    modelDescription.xml malformed, not FMI 2.0, no CoSimulation, inconsistent\n"
    "  5    no binary for this platform, or it does not load, lacks an FMI function,\n"
    "       or is not FMI 2.0\n"
    "  6    an input, input-file column, start value, --record name or log category the\n"
    "       model does not have or does not let a host set, or an unreadable input file\n"
    "  7    the runner's Java VM did not start, or the session class is not on its\n"
    "       class path\n"
    "  8    fmi2Instantiate refused the instance (for example a wrong GUID)\n"
    "  9    another FMI call answered fmi2Error or fmi2Fatal (the call is named)\n"
    "  10   an output or plot file cannot be written\n"
    "  11   the FMU would unpack more than --max-unpack-size bytes or\n"
    "       --max-unpack-entries entries\n"
    "  12   the FMU crashed (SIGSEGV, SIGBUS, SIGABRT, ...) or killed its process;\n"
    "       the line names the signal, the FMI call and the time\n"
    "  13   the FMU ended the process itself: exit() with any status, or Java's\n"
    "       System.exit or Runtime.halt\n"
    "  14   --timeout expired\n"
    "  15   sweep or merge: some runs failed, crashed or did not run (summary.csv\n"
    "       says which and why)\n"
    "  130  interrupted by SIGINT, SIGTERM, SIGHUP or SIGQUIT\n"
    "  128+N  ended at once by signal N, another signal that ends a process\n"
    "       (SIGUSR1, SIGALRM, SIGXCPU, ...); the unpacked FMU is removed all the same\n"
    "Failures print one line \"vtfmu-run: error: <reason>\" on stderr, after any\n"
    "messages of the FMU. Whatever ends the run, the rows written so far stay in\n"
    "the output file and the unpacked FMU is removed.\n";

// The main command's help footer. main joins it in front of kExitCodes, so it ends with a blank
// line to keep the two tables apart.
const char* const kDetails =
    "Inputs: --input [instK:]NAME=VALUE sets an input to a constant; --input-file\n"
    "[instK:]FILE.csv reads a header row (time column, then input names) and rows of\n"
    "values with non-decreasing times; a repeated time is a jump. Columns of\n"
    "continuous Real inputs are interpolated linearly (--interpolation hold:\n"
    "piecewise constant); discrete Reals, Integers, Booleans (true/false in any case,\n"
    "1/0), Enumerations (item names or values) and Strings take the last row at or\n"
    "before each step's start; before the first row and after the last the end rows\n"
    "hold. The instK: prefix aims at one instance; without it the value is for all.\n"
    "Precedence: constant for the instance, constant for all, file for the instance,\n"
    "file for all. Inputs are set before every step at its start time.\n"
    "\n"
    "Start values: --start-value [instK:]NAME=VALUE sets a parameter, or an output\n"
    "whose start the model lets a host set (initial exact or approx), before\n"
    "initialisation; for instK: only, or for all. Other names are refused (exit 6).\n"
    "\n"
    "Instances: --instances N runs inst1..instN side by side in this process, calls\n"
    "interleaved on one thread; with N > 1 each output file gets the instance name\n"
    "before its extension (out.csv -> out-inst1.csv).\n"
    "\n"
    "Time: t_k = start + k * step; the last step is shortened to end on stop,\n"
    "unless the FMU cannot change its step (canHandleVariableCommunicationStepSize\n"
    "false): then a stop off the step grid is refused. At most 1e8 steps.\n"
    "Defaults come from the model's DefaultExperiment, else start 0, stop start+10,\n"
    "500 steps. --output-interval (a whole multiple of the step, given or default)\n"
    "writes rows only every so many steps, and the last row at stop; it never\n"
    "changes the step.\n"
    "\n"
    "Recording: the CSV, the table and the plot hold the outputs, or the variables\n"
    "--record names (any causality; shell patterns such as 'der(*)' or '*' allowed).\n"
    "A recorded input the run drives shows the value applied from each row's time\n"
    "on; driven inputs are drawn in the plot's input panel, recorded or not.\n"
    "\n"
    "Java: a self-contained FMU of ours (resources/vtfmu-jvm.properties) starts its\n"
    "own VM with its own jvm.option lines, as in any other host. Otherwise the\n"
    "runner starts a VM only for an FMU with jars in resources/ or one whose binary\n"
    "is libvtfmu. --jvm, --classpath or --jvm-option always start the runner's own\n"
    "VM. Its class path is the FMU's resources/*.jar (sorted) then --classpath; it\n"
    "gets -Xrs (the runner handles Ctrl+C) and -Dvt.root=<FMU folder> unless given.\n"
    "It is not destroyed before the process ends.\n"
    "\n"
    "Trace: the library's trace lines go to the trace viewer (vtfmu-trace) unless\n"
    "--trace shows them here on stderr, with the time and the instance called.\n"
    "\n"
    "Containment: the FMU runs in a child process that vtfmu-run watches. SIGINT,\n"
    "SIGTERM, SIGHUP and SIGQUIT stop the run before the next step, as a first\n"
    "Ctrl+C does; a second of any of them ends it at once, in the middle of a\n"
    "step if need be. --timeout stops the run the same way when it expires and\n"
    "ends it " "2 s later if a step does not return.\n"
    "\n"
    "Progress shows on a terminal only; every completed (or interrupted) run ends\n"
    "with one summary line on stderr unless --quiet.\n"
    "\n"
    "vtfmu-run info FMU (or --info) prints the model's description and variables.\n\n";

// Holds the options exactly as typed so that finish can parse them with the runner's own strict
// readers and name the option in the error. An empty string means the option was not given and
// leaves the matching RunOptions field as it was.
struct Parsed {
    vt::runner::RunOptions run;
    // instances and interpolation are the only fields with text defaults: finish parses them on
    // every run, while an empty logging leaves r.logging untouched.
    std::string start, stop, step, tolerance, instances = "1", logging, interpolation = "linear", outputInterval;
    std::string maxUnpackSize, maxUnpackEntries, timeout;
    // Set by --info, or by "info" as the first argument after main rewrites it.
    bool info = false;
};

// parseReal rejects blanks at either end, trailing text, inf, nan and overflow, so "--step ' 1'"
// and "--stop 1e400" both end in an Exit::usage error that names the option and quotes the text.
double realOption(const std::string& text, const char* option) {
    const auto value = vt::runner::parseReal(text);
    if (!value) throw RunError(Exit::usage, std::string(option) + ": \"" + text + "\" is not a finite number");
    return *value;
}

// Turns the text fields of Parsed into the typed fields of p.run and rejects bad values with
// Exit::usage before anything is unpacked or loaded. Checks run in a fixed order, so only the
// first problem found is reported.
void finish(Parsed& p) {
    auto& r = p.run;
    if (!p.start.empty()) r.start = realOption(p.start, "--start");
    if (!p.stop.empty()) r.stop = realOption(p.stop, "--stop");
    if (!p.step.empty()) r.step = realOption(p.step, "--step");
    if (!p.tolerance.empty()) {
        r.tolerance = realOption(p.tolerance, "--tolerance");
        if (*r.tolerance <= 0) throw RunError(Exit::usage, "--tolerance must be greater than 0");
    }
    // This runs after --step is parsed, so it rejects 0 and negative steps. A step that is not
    // given stays unset here and is not checked.
    if (r.step && *r.step <= 0) throw RunError(Exit::usage, "--step must be greater than 0");
    if (!p.outputInterval.empty()) {
        r.outputInterval = realOption(p.outputInterval, "--output-interval");
        if (*r.outputInterval <= 0) throw RunError(Exit::usage, "--output-interval must be greater than 0");
    }
    if (!p.timeout.empty()) {
        r.timeout = realOption(p.timeout, "--timeout");
        if (*r.timeout <= 0) throw RunError(Exit::usage, "--timeout must be greater than 0");
    }
    // Compared only when both times come from the command line. For example, --start 5 --stop 2
    // fails here, while --stop 2 alone passes this check.
    if (r.start && r.stop && *r.stop < *r.start) throw RunError(Exit::usage, "--stop must not be before --start");
    const auto n = vt::runner::parseInteger(p.instances);
    // parseInteger also rejects text that does not fit fmi2Integer, so "--instances 99999999999"
    // gets the same 1-to-64 message as "--instances 0".
    if (!n || *n < 1 || *n > 64) throw RunError(Exit::usage, "--instances: \"" + p.instances + "\" is not a number from 1 to 64");
    r.instances = *n;
    // Only the exact words on and off are accepted, in lower case.
    if (p.logging == "on") r.logging = true;
    else if (p.logging == "off") r.logging = false;
    else if (!p.logging.empty()) throw RunError(Exit::usage, "--logging: \"" + p.logging + "\" is neither on nor off");
    if (p.interpolation == "linear") r.interpolation = vt::runner::Interpolation::Linear;
    else if (p.interpolation == "hold") r.interpolation = vt::runner::Interpolation::Hold;
    else throw RunError(Exit::usage, "--interpolation: \"" + p.interpolation + "\" is neither linear nor hold");
    // The delimiter splits "--log-categories a,,b" into "a", "" and "b". The empty middle entry is
    // refused here.
    for (const std::string& c : r.logCategories)
        if (c.empty()) throw RunError(Exit::usage, "--log-categories: an empty category name");
    // parseByteSize accepts the suffixed forms named in the message. For example, 512M is stored
    // as a byte count in unpackLimits.maxBytes.
    if (!p.maxUnpackSize.empty()) {
        const auto bytes = vt::runner::parseByteSize(p.maxUnpackSize);
        if (!bytes) throw RunError(Exit::usage, "--max-unpack-size: \"" + p.maxUnpackSize + "\" is not a size like 4096, 64K, 512M or 2G");
        r.unpackLimits.maxBytes = *bytes;
    }
    if (!p.maxUnpackEntries.empty()) {
        const auto entries = vt::runner::parseByteSize(p.maxUnpackEntries);
        // The entry limit reuses the size reader, but the last character must be a digit. That
        // refuses suffixed counts such as "10K" while "10000" passes.
        if (!entries || p.maxUnpackEntries.back() < '0' || p.maxUnpackEntries.back() > '9')
            throw RunError(Exit::usage, "--max-unpack-entries: \"" + p.maxUnpackEntries + "\" is not a whole number");
        r.unpackLimits.maxEntries = *entries;
    }
}

// Carries the options into the session thread and its exit code back out. The thread writes
// exitCode, and runOnLargeStack reads it only after pthread_join.
struct Job {
    const vt::runner::RunOptions* options;
    int exitCode = 0;
};

// Runs one session and turns every exception into a printed line and an exit code. std::bad_alloc
// has its own clause ahead of std::exception, which it derives from; without that order it would
// print as "internal error: std::bad_alloc".
int runAndReport(const vt::runner::RunOptions& options) {
    try {
        vt::runner::runSession(options);
        return 0;
    } catch (const RunError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(e.code());
    } catch (const std::bad_alloc&) {
        vt::runner::console::error("out of memory");
        return static_cast<int>(Exit::internal);
    } catch (const std::exception& e) {
        vt::runner::console::error(std::string("internal error: ") + e.what());
        return static_cast<int>(Exit::internal);
    }
}

// The signature pthread_create requires. The argument is the Job that runOnLargeStack owns on its
// stack, and that Job outlives the thread because of the join.
void* sessionThread(void* argument) {
    auto* job = static_cast<Job*>(argument);
    job->exitCode = runAndReport(*job->options);
    return nullptr;
}

// The Java VM and every FMI call live on one thread with a large stack, as
// the java launcher does: the process's first thread is a poor home for a VM
// (its stack cannot get the VM's guard pages).
int runOnLargeStack(const vt::runner::RunOptions& options) {
    // 16u << 20 asks for a 16 MiB stack. If the thread cannot be created, the session runs on the
    // calling thread rather than failing the run.
    Job job{&options};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 16u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &sessionThread, &job) != 0) {
        pthread_attr_destroy(&attributes);
        return runAndReport(options);
    }
    pthread_attr_destroy(&attributes);
    // Blocks until the session returns, so job.exitCode is final when it is read. stdout is
    // flushed so the table and any "-" CSV output are out before the caller returns the code.
    pthread_join(thread, nullptr);
    std::fflush(stdout);
    return job.exitCode;
}

// Builds what the supervisor needs before the session starts: the timeout, the instance count, and
// the CSV and plot files each instance will write.
vt::runner::SupervisorPlan supervisorPlan(const vt::runner::RunOptions& r) {
    vt::runner::SupervisorPlan plan;
    plan.timeoutSeconds = r.timeout;
    std::error_code ec;
    // is_directory is given an error_code, so it never throws. An unpacked folder needs no work
    // folder; an .fmu file, or a path whose check fails, asks for one.
    plan.needsWorkFolder = !std::filesystem::is_directory(r.fmuPath, ec);
    plan.instances = r.instances;
    // Names inst1..instN as the session does. With --output - the CSV goes to stdout, so no file
    // is listed for it.
    for (int k = 1; k <= r.instances; ++k) {
        const std::string name = "inst" + std::to_string(k);
        if (!r.outputPath.empty() && r.outputPath != "-")
            plan.csvFiles.push_back(vt::runner::outputPathForInstance(r.outputPath, name, r.instances));
        if (!r.plotPath.empty()) plan.plotFiles.push_back(vt::runner::outputPathForInstance(r.plotPath, name, r.instances));
    }
    return plan;
}

// Reads and prints the model description in this process, without the supervisor, the large-stack
// thread or a Java VM. files stays alive while printing, because printModelInfo is given
// files.root().
int printInfo(const std::string& fmuPath) {
    try {
        const vt::runner::FmuFiles files(fmuPath);
        const vt::runner::ModelDescription md =
            vt::runner::loadModelDescription(files.modelDescription().string());
        vt::runner::printModelInfo(stdout, md, files.root());
        return 0;
    } catch (const RunError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(e.code());
    } catch (const std::exception& e) {
        vt::runner::console::error(std::string("internal error: ") + e.what());
        return static_cast<int>(Exit::internal);
    }
}

// The sweep command's help footer, shown before the shared exit-code table.
const char* const kSweepDetails =
    "The runs file is CSV with a header row: each column names a parameter, a\n"
    "variable whose start value a host may set, or an input (held constant for the\n"
    "run); an optional column \"run\" names the runs (else run0001, run0002, ...).\n"
    "An empty cell keeps the model's value. Each run writes DIR/NAME.csv when it\n"
    "completes; DIR/summary.csv has one row per run that ran: row, run, its values,\n"
    "the final recorded values, status (ok, failed, crashed, interrupted), reason\n"
    "and wall_seconds. A failed run does not stop the others. An FMU that crashes\n"
    "the process ends only the runs in flight: a new process takes the rest, and\n"
    "runs that were in flight together are run again alone, so that only the one\n"
    "that crashes is marked. Ctrl+C stops starting runs and abandons the running\n"
    "ones at their next step. --timeout limits each run. --shard K/N runs the K-th\n"
    "of N contiguous parts of the runs file; vtfmu-run merge --output DIR SHARD...\n"
    "joins the shards' folders as if one process had run them all.\n";

// A subcommand from its command line to its exit code: its help, a usage
// error or a failure each become the code the runner documents.
template <typename Body>
int answerSubcommand(CLI::App& app, Body&& body) {
    try {
        return body();
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(Exit::usage);
    } catch (const RunError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(e.code());
    } catch (const std::exception& e) {
        vt::runner::console::error(std::string("internal error: ") + e.what());
        return static_cast<int>(Exit::internal);
    }
}

// sweep reuses Parsed and finish, so its shared options are read and checked exactly as for a
// single run. It then adds the sweep-only --jobs, --shard, --runs, --output and --resume.
int sweepMain(int argc, char** argv) {
    vt::runner::SweepOptions s;
    Parsed p;
    auto& r = p.run;
    std::string jobs, shard;
    CLI::App app("Runs an FMU once per row of a runs file, several runs at once on threads of one process "
                 "with one Java VM.\n",
                 "vtfmu-run sweep");
    app.add_option("fmu", r.fmuPath, "the .fmu file or its unpacked folder")->required()->type_name("FMU");
    app.add_option("--runs", s.runsFile, "CSV file: one run a row")->required()->type_name("FILE.csv");
    app.add_option("--output", s.outputFolder, "folder for the runs' CSV files and summary.csv")
        ->required()
        ->type_name("DIR");
    app.add_option("--jobs", jobs, "runs at once (default: the number of cores)")->type_name("N");
    app.add_flag("--resume", s.resume, "skip the runs whose results in DIR are complete");
    app.add_option("--shard", shard, "run only the K-th of N equal parts of the runs file")->type_name("K/N");
    app.add_option("--start", p.start, "start time (default: DefaultExperiment, else 0)")->type_name("T");
    app.add_option("--stop", p.stop, "stop time (default: DefaultExperiment, else start + 10)")->type_name("T");
    app.add_option("--step", p.step, "communication step size")->type_name("H");
    app.add_option("--tolerance", p.tolerance, "tolerance for fmi2SetupExperiment")->type_name("TOL");
    app.add_option("--output-interval", p.outputInterval, "write a row every T (a whole multiple of the step)")
        ->type_name("T");
    // The ',' delimiter splits "--record a,b" into two names. allow_extra_args(false) stops the
    // option from taking the following words as more names.
    app.add_option("--record", r.record, "comma-separated variables for the CSV files and the summary")
        ->type_name("NAMES")
        ->delimiter(',')
        ->allow_extra_args(false);
    // take_all keeps every repetition of the option instead of only the last.
    // allow_extra_args(false) makes each repetition take exactly one value.
    app.add_option("-i,--input", r.inputs, "a constant input for every run; repeatable")->type_name("NAME=VALUE")->allow_extra_args(false)->take_all();
    app.add_option("--start-value", r.startValues, "a start value for every run; repeatable")->type_name("NAME=VALUE")->allow_extra_args(false)->take_all();
    app.add_option("--input-file", r.inputFiles, "inputs over time for every run; repeatable")->type_name("FILE")->allow_extra_args(false)->take_all();
    app.add_option("--interpolation", p.interpolation, "for Real columns of input files (default linear)")
        ->type_name("linear|hold");
    app.add_flag("--jvm", r.jvm, "start a Java VM even though the FMU carries no jars");
    app.add_option("--classpath", r.classPath, "extra Java class path entry; repeatable")->type_name("PATH")->allow_extra_args(false)->take_all();
    app.add_option("--jvm-option", r.jvmOptions, "option for the Java VM; repeatable")->type_name("OPTION")->allow_extra_args(false)->take_all();
    app.add_option("--logging", p.logging, "loggingOn for fmi2Instantiate")->type_name("on|off");
    app.add_option("--timeout", p.timeout, "end a run that takes longer than this many seconds")->type_name("SECONDS");
    app.add_option("--max-unpack-size", p.maxUnpackSize, "most bytes an .fmu may unpack")->type_name("SIZE");
    app.add_option("--max-unpack-entries", p.maxUnpackEntries, "most files an .fmu may unpack")->type_name("N");
    app.add_flag("--trace", r.trace, "print the library's trace lines on stderr");
    app.add_flag("-q,--quiet", r.quiet, "no progress and no summary line");
    app.footer(std::string(kSweepDetails) + kExitCodes);
    // Widens the option column of the help text so the long type names such as NAME=VALUE fit.
    app.get_formatter()->column_width(36);
    return answerSubcommand(app, [&] {
        app.parse(argc, argv);
        finish(p);
        // finish has already parsed instances, whose text default is "1". Only an explicit
        // --instances with another value reaches this error.
        if (r.instances != 1) throw RunError(Exit::usage, "--instances is for single runs");
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the core count is unknown, and then one job is
        // used. An explicit --jobs from 1 to 1024 replaces this.
        s.jobs = cores == 0 ? 1 : static_cast<int>(cores);
        if (!jobs.empty()) {
            const auto n = vt::runner::parseInteger(jobs);
            if (!n || *n < 1 || *n > 1024) throw RunError(Exit::usage, "--jobs: \"" + jobs + "\" is not a number from 1 to 1024");
            s.jobs = *n;
        }
        // parseShard returns K and N as a pair, which std::tie assigns to s.shard and s.shards.
        if (!shard.empty()) std::tie(s.shard, s.shards) = vt::runner::parseShard(shard);
        // Copies the checked single-run options into the sweep once parsing and every check have
        // passed.
        s.run = r;
        // SIGPIPE is ignored so that a closed reader shows up as a write error instead of ending
        // the sweep.
        signal(SIGPIPE, SIG_IGN);
        return vt::runner::runSweep(s);
    });
}

// Joins the shard folders named on the command line into --output. Both arguments are required, so
// CLI11 refuses a missing one with Exit::usage through answerSubcommand.
int mergeMain(int argc, char** argv) {
    std::string output;
    std::vector<std::string> shards;
    CLI::App app("Joins the folders of a sweep's shards into one, as if one process had run every run.\n",
                 "vtfmu-run merge");
    app.add_option("--output", output, "the folder to write")->required()->type_name("DIR");
    app.add_option("shards", shards, "the shards' output folders")->required()->type_name("SHARD_DIR");
    return answerSubcommand(app, [&] {
        app.parse(argc, argv);
        return vt::runner::mergeShards(output, shards);
    });
}

}  // namespace

// Dispatch by the first word. The subcommands get argc - 1 and argv + 1, so the word "sweep" or
// "merge" takes the place of the program name, which CLI11's parse skips.
int main(int argc, char** argv) {
    // "vtfmu-run sweep ..." and "vtfmu-run merge ..." are commands of their own.
    if (argc >= 2 && std::string(argv[1]) == "sweep") return sweepMain(argc - 1, argv + 1);
    // Only an exact "merge" in first place selects the subcommand. Any other word is left for the
    // main parser as the FMU path.
    if (argc >= 2 && std::string(argv[1]) == "merge") return mergeMain(argc - 1, argv + 1);
    // "vtfmu-run info FMU" reads like the peers' info commands; it is
    // --info underneath.
    std::vector<char*> args(argv, argv + argc);
    // A static, writable array, because args holds char* and the pointer must stay valid through
    // app.parse.
    static char infoFlag[] = "--info";
    // The rewrite happens only when at least one word follows "info". argv itself is left as it
    // was, and the parser reads the copy in args.
    if (args.size() >= 3 && std::string(args[1]) == "info") args[1] = infoFlag;
    argc = static_cast<int>(args.size());
    argv = args.data();

    Parsed p;
    auto& r = p.run;
    CLI::App app("Co-simulates an FMI 2.0 co-simulation FMU. For FMUs whose binary forwards to a Java session "
                 "object (or that carry jars) it starts the Java VM in this process.\n",
                 "vtfmu-run");
    // The single positional argument. required() makes CLI11 refuse a missing FMU with a parse
    // error, which returns Exit::usage.
    app.add_option("fmu", r.fmuPath, "the .fmu file or its unpacked folder")->required()->type_name("FMU");
    app.add_option("--start", p.start, "start time (default: DefaultExperiment, else 0)")->type_name("T");
    app.add_option("--stop", p.stop, "stop time (default: DefaultExperiment, else start + 10)")->type_name("T");
    app.add_option("--step", p.step, "communication step size (default: DefaultExperiment, else 500 steps)")
        ->type_name("H");
    app.add_option("--tolerance", p.tolerance, "tolerance for fmi2SetupExperiment (default: DefaultExperiment)")
        ->type_name("TOL");
    app.add_option("--output-interval", p.outputInterval, "write a row every T (a whole multiple of the step)")
        ->type_name("T");
    app.add_option("--record", r.record, "comma-separated variables for the CSV and plot (default: the outputs)")
        ->type_name("NAMES")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("-i,--input", r.inputs, "a constant input; repeatable")->type_name("[instK:]NAME=VALUE")->allow_extra_args(false)->take_all();
    app.add_option("--start-value", r.startValues, "a parameter's value or an output's start value, set before initialisation; repeatable")->type_name("[instK:]NAME=VALUE")->allow_extra_args(false)->take_all();
    app.add_option("--input-file", r.inputFiles, "inputs over time from a CSV file; repeatable")->type_name("[instK:]FILE")->allow_extra_args(false)->take_all();
    app.add_option("--interpolation", p.interpolation, "for Real columns of input files (default linear)")
        ->type_name("linear|hold");
    app.add_option("-o,--output", r.outputPath, "write time and the recorded values to this CSV file (- for stdout)")->type_name("FILE");
    app.add_option("--plot", r.plotPath, "draw the recorded values over time: SVG, or PNG for a .png name")
        ->type_name("FILE");
    app.add_flag("--table", r.table, "print every row on stdout (done anyway for up to 20 rows)");
    // Read as text and checked by finish as a number from 1 to 64. Above 1, supervisorPlan and the
    // session give each output file the instance name.
    app.add_option("--instances", p.instances, "run N instances side by side (inst1..instN); default 1")
        ->type_name("N");
    app.add_flag("--jvm", r.jvm, "start a Java VM even though the FMU carries no jars");
    app.add_option("--classpath", r.classPath, "extra Java class path entry, after the FMU's jars; repeatable")->type_name("PATH")->allow_extra_args(false)->take_all();
    app.add_option("--jvm-option", r.jvmOptions, "option for the Java VM, e.g. -Xcheck:jni; repeatable")->type_name("OPTION")->allow_extra_args(false)->take_all();
    app.add_option("--logging", p.logging, "loggingOn for fmi2Instantiate (default off; on with --log-categories)")
        ->type_name("on|off");
    app.add_option("--log-categories", r.logCategories, "comma-separated categories for fmi2SetDebugLogging")
        ->type_name("NAMES")
        ->delimiter(',')
        ->allow_extra_args(false);
    app.add_option("--max-unpack-size", p.maxUnpackSize,
                   "most bytes an .fmu may unpack, e.g. 2G (default 512M)")
        ->type_name("SIZE");
    app.add_option("--max-unpack-entries", p.maxUnpackEntries, "most files an .fmu may unpack (default 10000)")
        ->type_name("N");
    app.add_option("--timeout", p.timeout, "stop the run after this many seconds of wall time (exit 14)")
        ->type_name("SECONDS");
    app.add_flag("--trace", r.trace, "print the library's trace lines on stderr instead of sending them to vtfmu-trace");
    app.add_flag("-q,--quiet", r.quiet, "no progress and no summary line");
    app.add_flag("--info", p.info, "print the model's description and variables, and run nothing");
    // This version string is what app.help lists. The CallForVersion handler below prints its own
    // line with the same text.
    app.set_version_flag("--version", std::string("vtfmu-run ") + VTFMU_VERSION);
    app.footer(std::string(kDetails) + kExitCodes);
    app.get_formatter()->column_width(36);

    // Help and version print to stdout and return 0 before any FMU is opened. Other exceptions
    // propagate.
    try {
        app.parse(argc, argv);
        finish(p);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("vtfmu-run %s\n", VTFMU_VERSION);
        return 0;
    } catch (const CLI::ParseError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(Exit::usage);
    } catch (const RunError& e) {
        vt::runner::console::error(e.what());
        return static_cast<int>(e.code());
    }

    // --info returns here, before SIGPIPE is ignored and before the supervisor starts.
    if (p.info) return printInfo(r.fmuPath);

    // A reader that goes away (| head) must not kill the run before it has
    // freed its instances; the child inherits this.
    signal(SIGPIPE, SIG_IGN);
    // The supervisor receives the plan and a callback. The callback stores the work folder it is
    // handed into the options, then runs the session on the large-stack thread and returns that
    // run's exit code.
    return vt::runner::superviseRun(supervisorPlan(r), [&](const std::string& workFolder) {
        r.workFolder = workFolder;
        return runOnLargeStack(r);
    });
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds: the Java VM keeps its allocations until the process
// ends, by design; only our own leaks are worth a report. The JDK's
// libraries live under /usr/lib/jvm/; zlib is called from compiled Java code
// whose frames have no module. Fontconfig (under cairo's text, for PNG
// plots) keeps its configuration for the life of the process, too.
// Exported through exports.list, since the sanitizer runtime looks this up
// dynamically.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    // One suppression per line. Each line is a "leak:" pattern matched against the modules and
    // functions on a leak's stack.
    return "leak:/usr/lib/jvm/\nleak:libjvm.so\nleak:libz.so\nleak:libfontconfig.so\n";
}

// Without this the list of used suppressions would follow the one-line
// reason of a failed run on stderr.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
