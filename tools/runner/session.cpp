/*
 * Runs one simulation in this process, in a fixed order: settle the time grid, bind inputs and
 * start values, open every output file, load the binary and any Java VM, then instantiate,
 * initialise and step all instances in lockstep before terminating them and showing the results.
 * Output files are opened before the binary is loaded, so a bad path fails before any slow work.
 * The call record's stop field is the one piece of state shared across processes: requestStop and
 * the supervisor set it, and stepAll polls it before every step. Results are moved out of the
 * instances before they are freed, and only then are tables and plots drawn.
 */
#include "runner/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "javabridge/fmu_resources.h"
#include "platform/path_alias.h"
#include "runner/bindings.h"
#include "runner/call_record.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "runner/file_uri.h"
#include "runner/fmu_binary.h"
#include "runner/fmu_files.h"
#include "runner/fmu_instance.h"
#include "runner/fmu_text.h"
#include "runner/java_choice.h"
#include "runner/java_vm.h"
#include "runner/model_description.h"
#include "runner/plot.h"
#include "runner/progress.h"
#include "runner/recording.h"
#include "runner/run_setup.h"
#include "runner/results.h"
#include "runner/time_grid.h"
#include "runner/trace_exports.h"
#include "vtfmu/facts.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

// Plot files are created empty up front to catch a bad path early; a run
// that fails before drawing them must not leave the empty files behind.
struct ProbedFiles {
    // Paths this run created empty. finish clears the list once the plots are drawn, so only a run
    // that throws earlier removes them.
    std::vector<std::string> paths;
    ~ProbedFiles() {
        for (const std::string& p : paths) {
            std::error_code ec;
            // The error_code overload ignores a failed removal, so the destructor never throws
            // while an error is already unwinding.
            fs::remove(p, ec);
        }
    }
};

}  // namespace

RunTimes settleTimes(const RunOptions& options, const ModelDescription& md) {
    // Each time falls back from the option to the model's default experiment to a fixed value.
    // With neither: start 0, stop 10, step (10 − 0) / 500 = 0.02. When stop equals start, the step
    // is 1.0, so the division never yields a zero step.
    const double start = options.start.value_or(md.defaultStart.value_or(0.0));
    const double stop = options.stop.value_or(md.defaultStop.value_or(start + 10.0));
    const double step = options.step.value_or(md.defaultStep.value_or(stop > start ? (stop - start) / 500.0 : 1.0));
    // Each time named by where it came from, so that a refusal points at
    // what the user can change.
    auto named = [&](const char* option, const std::optional<double>& given, const std::optional<double>& fromModel,
                     const char* what, double value) {
        // For example "--stop 5", "the model's default stop time 5", or "the stop time 10 (no
        // --stop, no default experiment)".
        if (given) return std::string(option) + " " + formatTime(value);
        if (fromModel) return std::string("the model's default ") + what + " " + formatTime(value);
        return std::string("the ") + what + " " + formatTime(value) + " (no " + option + ", no default experiment)";
    };
    const std::string startText = named("--start", options.start, md.defaultStart, "start time", start);
    const std::string stopText = named("--stop", options.stop, md.defaultStop, "stop time", stop);
    const std::string stepText = named("--step", options.step, md.defaultStep, "step", step);
    // A stop equal to the start is accepted and gives a grid with no steps.
    if (stop < start) throw RunError(Exit::usage, stopText + " is before " + startText);
    // An output interval never changes the step: rows are communication
    // points, so it must be a whole multiple of the step, given or default.
    if (options.outputInterval && !options.step) {
        // Only when the step is a default is stepsPerRow's refusal rewritten to point at both
        // options and suggest --step.
        try {
            (void)stepsPerRow(*options.outputInterval, step);
        } catch (const RunError&) {
            throw RunError(Exit::usage, "--output-interval " + formatTime(*options.outputInterval) +
                                            " is not a whole multiple of " + stepText + "; give --step too");
        }
    }
    const TimeGrid grid(start, stop, step);
    // An FMU that cannot take a step of another size gets none: the stop
    // time must be on the step grid.
    if (!md.canHandleVariableStep && grid.steps() > 0) {
        // Length of the grid's last interval. If stop is not start plus whole steps, this interval
        // differs from step. With start 0, stop 1 and step 0.3, a last interval of 0.1 leads to
        // the suggestion 0.9 or 1.2.
        const double last = grid.at(grid.steps()) - grid.at(grid.steps() - 1);
        // The tolerance is relative to the step, so a rounding difference in the sums is not taken
        // as a short step.
        if (std::fabs(last - step) > 1e-9 * step) {
            const double below = grid.at(grid.steps() - 1);
            throw RunError(Exit::usage, "the FMU cannot change its step size (canHandleVariableCommunicationStepSize "
                                        "is false), and " + stopText + " is not " + startText + " plus a whole number "
                                        "of steps of " + formatTime(step) + " (" + stepText + "); stop at " +
                                        formatTime(below) + " or " + formatTime(below + step) + ", or change the step");
        }
    }
    // Without an output interval, every communication point becomes a row.
    const std::size_t stride = options.outputInterval ? stepsPerRow(*options.outputInterval, step) : 1;
    // A --tolerance overrides the model's default tolerance. With neither, none is passed on.
    const std::optional<double> tolerance = options.tolerance ? options.tolerance : md.defaultTolerance;
    return RunTimes{grid, stride, tolerance};
}

namespace {

// Where the rows go and what is shown at the end.
struct RunOutputs {
    // startInstances moves each writer into its instance, which leaves null entries here.
    std::vector<std::unique_ptr<CsvWriter>> writers;  // one per instance, or none
    ProbedFiles probedPlots;
    std::size_t rows = 0;
    bool csvToStdout = false;
    bool showTable = false;
    bool keepRows = false;
    std::vector<std::string> csvFiles;
};

// Output files are opened before anything slow starts, so that a typo in a
// path costs no simulation.
void openOutputs(const RunOptions& options, const RunTimes& times, const std::vector<const Variable*>& recorded,
                 RunOutputs& out) {
    // The row count decides below whether the table is shown by default, and it also seeds the
    // summary.
    out.rows = rowCount(times.grid.steps(), times.stride);
    out.csvToStdout = options.outputPath == "-";
    const bool& csvToStdout = out.csvToStdout;
    const std::size_t& rows = out.rows;
    // Character devices such as /dev/null pass this check, because S_ISCHR excludes them. Only
    // other special files, like pipes and sockets, are refused, and only with several instances.
    for (const std::string* given : {&options.outputPath, &options.plotPath}) {
        struct stat st {};
        if (options.instances > 1 && !given->empty() && stat(given->c_str(), &st) == 0 && !S_ISCHR(st.st_mode) &&
            isSpecialFile(*given))
            throw RunError(Exit::usage, "\"" + *given + "\" is a pipe or socket, which " +
                                            std::to_string(options.instances) +
                                            " instances cannot share; give a file name (each instance gets its own)");
    }
    if (csvToStdout && options.instances > 1)
        throw RunError(Exit::usage, "--output - (standard output) takes one instance; give a file name");
    if (csvToStdout && options.table) throw RunError(Exit::usage, "--output - and --table both want standard output");
    // --quiet with an output file: nothing on stdout unless --table asks.
    out.showTable =
        !csvToStdout && (options.table || (rows <= kTableRows && !(options.quiet && !options.outputPath.empty())));
    // Rows are kept in memory only when the table or a plot will read them.
    out.keepRows = out.showTable || !options.plotPath.empty();
    std::vector<Column> header;
    // Every recorded variable gets a CSV column here.
    for (const Variable* v : recorded) header.push_back(Column{v->name, v->type, v->causality, v->unit, true, {}, {}});
    // A special file such as a device is not checked for a plot format.
    if (!options.plotPath.empty() && !isSpecialFile(options.plotPath)) {
        if (const std::string why = plotFormatProblem(options.plotPath); !why.empty())
            throw RunError(Exit::usage, "--plot \"" + options.plotPath + "\": " + why);
    }
    for (int k = 1; k <= options.instances; ++k) {
        if (!options.outputPath.empty()) {
            const std::string csv = outputPathForInstance(options.outputPath, instanceName(k), options.instances);
            // Instance k pairs with shared buffer k − 1, the same index order as csvFiles.
            out.writers.push_back(std::make_unique<CsvWriter>(csv, header, sharedRowBuffer(k - 1)));
            // Standard output is not listed among the CSV files the summary names.
            if (!csvToStdout) out.csvFiles.push_back(csv);
        }
        if (!options.plotPath.empty()) {
            const std::string plot = outputPathForInstance(options.plotPath, instanceName(k), options.instances);
            std::error_code ec;
            const bool existed = fs::exists(plot, ec);
            // Append mode creates a missing file without truncating an existing one. Only files
            // that did not exist before are recorded for removal.
            std::FILE* probe = std::fopen(plot.c_str(), "a");
            if (probe == nullptr)
                throw RunError(Exit::outputFailed, "cannot write plot file \"" + plot + "\": " + std::strerror(errno));
            std::fclose(probe);
            if (!existed) out.probedPlots.paths.push_back(plot);
        }
    }
}

}  // namespace

// The binary is loaded first, because the Java choice depends on whether it exports "getver".
void loadModel(const RunOptions& options, const FmuFiles& files, const ModelDescription& md, LoadedModel& loaded) {
    recordPhase("loading the FMU's binary");
    loaded.binary = std::make_unique<FmuBinary>(files.root().string(), md.modelIdentifier);
    FmuBinary& binary = *loaded.binary;

    // A Java VM only for an FMU that needs one: a plain C FMU runs without.
    const std::vector<std::string> jars = bridge::jarsIn(files.resources().string());
    const bool javaAsked = options.jvm || !options.classPath.empty() || !options.jvmOptions.empty();
    std::error_code noSettings;
    // The error_code overload makes an unreadable resources folder count as having no settings
    // file.
    const bool selfContained = fs::is_regular_file(files.resources() / vtfmu::kJvmSettingsFile, noSettings);
    const JavaChoice java = chooseJava(!jars.empty(), javaAsked, binary.exports("getver"), selfContained);
    // No Java VM spells a file name that is not UTF-8: the FMU's folder under
    // such a TMPDIR reaches its session under a second, ASCII name, kept for
    // the whole run. (The runner's own VM reads UTF-8 names: see JavaVm.)
    std::vector<platform::PathAlias>& aliases = loaded.aliases;
    // Returns the path unchanged when it is UTF-8 or no alias could be made. Otherwise the alias
    // is stored in loaded.aliases, so it lives as long as the LoadedModel.
    const auto javaPath = [&aliases](const std::string& path) {
        if (platform::isUtf8(path)) return path;
        platform::PathAlias alias(path);
        if (alias.name().empty()) return path;
        aliases.push_back(std::move(alias));
        return aliases.back().name();
    };
    if (java.startVm) {
        JavaVmSettings settings;
        settings.classPath = jars;
        for (const std::string& entry : options.classPath) settings.classPath.push_back(entry);
        settings.options = options.jvmOptions;
        settings.vtRoot = files.root().string();
        loaded.vm = std::make_unique<JavaVm>(settings);
        // Only when chooseJava asks for it must the session class be found on the joined class
        // path.
        if (java.requireSessionClass)
            loaded.vm->requireClass(vtfmu::kSessionClass, JavaVm::joinClassPath(settings.classPath));
    }

    // The ASCII alias is used only for an FMU that runs Java, by a started VM or its own settings
    // file.
    const bool javaFmu = java.startVm || selfContained;
    loaded.ownJavaClasses = selfContained && binary.exports("getver");
    loaded.resourceUri =
        fileUri(javaFmu ? javaPath(files.resources().string()) : files.resources().string());
}

namespace {

using Instances = std::vector<std::unique_ptr<Instance>>;

// Instantiated and initialised, each with its start values and inputs.
Instances startInstances(const RunOptions& options, const ModelDescription& md, const LoadedModel& loaded,
                         const RunTimes& times, RunOutputs& outputs,
                         std::vector<std::vector<InputBinding>>& bindings, const std::vector<StartValues>& startValues,
                         const std::vector<const Variable*>& recorded) {
    const TimeGrid& grid = times.grid;
    // Logging defaults to on exactly when log categories were given.
    const bool loggingOn = options.logging.value_or(!options.logCategories.empty());
    Instances instances;
    for (int k = 1; k <= options.instances; ++k) {
        // The bindings are moved into the instance, which leaves this entry empty.
        auto& own = bindings[static_cast<std::size_t>(k) - 1];
        const std::vector<const Variable*> plotted =
            options.plotPath.empty() ? std::vector<const Variable*>() : drivenInputs(own);
        instances.push_back(
            std::make_unique<Instance>(loaded.binary->fmi(), md, instanceName(k), std::move(own), outputs.keepRows, recorded, plotted));
        if (!outputs.writers.empty()) instances.back()->setWriter(std::move(outputs.writers[static_cast<std::size_t>(k) - 1]));
        instances.back()->setTime(grid.start());
        instances.back()->setReached(grid.start());
    }
    // Only the first instance counts rows; the summary later reads its rowsTaken.
    instances.front()->countRows();
    // Every instance is instantiated before any instance is initialised.
    for (auto& inst : instances) {
        inst->instantiate(md.guid, loaded.resourceUri, loggingOn);
        if (!options.logCategories.empty()) inst->setDebugLogging(loggingOn, options.logCategories);
    }
    for (std::size_t k = 0; k < instances.size(); ++k) {
        auto& inst = instances[k];
        // Per instance: start values, inputs at the start time, experiment setup, then
        // initialisation. The outputs read at the start time form the first row.
        inst->setStartValues(startValues[k]);
        inst->setInputs(grid.start(), options.interpolation, true);
        inst->setupExperiment(times.tolerance, grid.start(), grid.stop());
        inst->enterInitializationMode();
        inst->exitInitializationMode();
        inst->readOutputs(grid.start());
    }
    return instances;
}

// Steps every instance over the grid until the stop time, an FMU that ends
// the run, or a stop request (which throws RunError).
void stepAll(const RunOptions& options, const RunTimes& times, Instances& instances, RunSummary& summary,
             const std::function<double()>& wallSeconds) {
    const TimeGrid& grid = times.grid;
    const std::size_t stride = times.stride;
    Progress progress(grid.steps(), !options.quiet);
    bool ended = false;
    for (std::size_t k = 0; k < grid.steps() && !ended; ++k) {
        // The stop request is checked before each step, so a step already under way is finished
        // first. The summary line is printed before throwing, so the partial run is still
        // reported.
        if (const int reason = callRecord().stop.load(); reason != static_cast<int>(StopReason::none)) {
            progress.clear();
            summary.interrupted = true;
            summary.rows = instances.front()->rowsTaken();
            summary.wallSeconds = wallSeconds();
            if (!options.quiet) console::line(summaryLine(summary));
            if (reason == static_cast<int>(StopReason::timeout))
                throw RunError(Exit::timedOut, "--timeout " + formatTime(options.timeout.value_or(0)) +
                                                   " s expired at t = " + formatTime(grid.at(k)));
            throw RunError(Exit::interrupted, "interrupted at t = " + formatTime(grid.at(k)));
        }
        const double t = grid.at(k);
        const double h = grid.at(k + 1) - t;
        // Off-row steps defer their output reads. Those are read only if the run ends at this
        // step.
        const bool row = isRowPoint(k + 1, stride, grid.steps());
        std::vector<Instance*> unsampled;
        for (auto& inst : instances) {
            inst->setInputs(t, options.interpolation, false);
            // A value here means the FMU ended the run at that time. An empty result means the
            // whole step completed.
            if (const auto reached = inst->doStep(t, h)) {
                // Its last row is where it ended, with what it then gives,
                // unless that row is already written: an FMU that refused the
                // whole step ended where the step began.
                ended = true;
                // If the FMU refused the first step, reached equals t and the start row was
                // already read during initialisation, so no duplicate row is taken.
                const bool rowAtStart = k == 0 || isRowPoint(k, stride, grid.steps());
                if (*reached > t || !rowAtStart) inst->readOutputs(*reached);
                inst->setReached(*reached);
                // The other instances still take this same step. The loop then stops, because
                // ended is set.
                continue;
            }
            inst->setReached(grid.at(k + 1));
            if (row) inst->readOutputs(grid.at(k + 1));
            else unsampled.push_back(inst.get());
        }
        // A run that ends here keeps its last state, on the grid or not.
        if (ended)
            for (Instance* inst : unsampled) inst->readOutputs(grid.at(k + 1));
        // The step that ended the run is not counted: ending at k = 4 reports 4 completed steps.
        summary.steps = k + (ended ? 0 : 1);
        summary.reached = instances.front()->reached();
        if (ended) {
            summary.endedByFmu = true;
            for (auto& inst : instances) summary.reachedPerInstance.push_back(inst->reached());
        }
        progress.update(k + 1, grid.at(k + 1));
    }
    progress.clear();
}

// Terminated and freed, then the tables, plots and summary line.
void finish(const RunOptions& options, const ModelDescription& md, Instances& instances, RunOutputs& outputs,
            RunSummary& summary, const std::function<double()>& wallSeconds) {
    // Every instance is terminated before any writer is closed.
    const bool showTable = outputs.showTable;
    for (auto& inst : instances) {
        inst->terminate();
        inst->reportHiddenWarnings();
    }
    for (auto& inst : instances)
        if (inst->writer() != nullptr) inst->writer()->close();
    // Freed before anything is shown, so the FMU's last messages come first.
    summary.rows = instances.front()->rowsTaken();
    std::vector<std::pair<std::string, Results>> finished;
    // Results are moved out first, because instances.clear() destroys the instances that own them.
    for (auto& inst : instances) finished.emplace_back(inst->name(), std::move(inst->results()));
    instances.clear();

    for (auto& [name, r] : finished) {
        const std::string title = md.modelName + (options.instances > 1 ? " (" + name + ")" : "");
        if (showTable) printTable(stdout, options.instances > 1 ? name + ":" : "", r);
        if (!options.plotPath.empty()) {
            const std::string plot = outputPathForInstance(options.plotPath, name, options.instances);
            writePlot(plot, title, r);
            summary.plotFiles.push_back(plot);
        }
    }
    // With the list cleared, the ProbedFiles destructor leaves the drawn plots in place.
    outputs.probedPlots.paths.clear();
    // When nothing else shows results, only each instance's last row is printed, together with the
    // total row count.
    if (!showTable && !outputs.csvToStdout && options.outputPath.empty() && options.plotPath.empty()) {
        for (auto& [name, r] : finished)
            printTable(stdout, options.instances > 1 ? name + " (last row):" : "last row:", r);
        std::fprintf(stdout, "(%zu rows; --table prints them all, --output FILE writes them as CSV)\n", outputs.rows);
    }
    if (!options.quiet) {
        // Standard output is flushed first, so table text already written comes before the summary
        // line.
        std::fflush(stdout);
        summary.wallSeconds = wallSeconds();
        console::line(summaryLine(summary));
    }
}

}  // namespace

// The value is swapped only from none, so an earlier reason such as a timeout stays recorded.
void requestStop() noexcept {
    int expected = static_cast<int>(StopReason::none);
    callRecord().stop.compare_exchange_strong(expected, static_cast<int>(StopReason::signal));
}

// Each step may throw RunError; a run that returns normally has completed.
void runSession(const RunOptions& options) {
    const auto begun = std::chrono::steady_clock::now();
    const auto wallSeconds = [begun] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    setTraceToStderr(options.trace);
    if (options.instances < 1) throw RunError(Exit::usage, "--instances must be at least 1");

    FmuFiles files(options.fmuPath, options.unpackLimits, options.workFolder);
    const ModelDescription md = loadModelDescription(files.modelDescription().string());
    const RunTimes times = settleTimes(options, md);

    const GivenValues given{options.instances, options.inputs, options.inputFiles, options.startValues};
    // Declared before the bindings, because the bindings point into these tables and must not
    // outlive them.
    std::vector<std::unique_ptr<InputTable>> tables;  // the bindings point into these
    std::vector<std::vector<InputBinding>> bindings = bindInputs(given, md, tables);
    const std::vector<StartValues> startValues = bindStartValues(given, md);
    const std::vector<const Variable*> recorded = selectRecorded(md, options.record);

    // A model that lists no log categories accepts any category name.
    if (!md.logCategories.empty()) {
        for (const std::string& c : options.logCategories)
            if (std::find(md.logCategories.begin(), md.logCategories.end(), c) == md.logCategories.end())
                throw RunError(Exit::inputMismatch, "--log-categories: the model has no log category \"" + c + "\"");
    }

    RunOutputs outputs;
    openOutputs(options, times, recorded, outputs);

    RunSummary summary;
    summary.totalSteps = times.grid.steps();
    // Until stepping moves it on, the reached time is the start time, which is what a run that
    // stops before its first step reports.
    summary.start = summary.reached = times.grid.start();
    summary.rows = outputs.rows;
    summary.instances = options.instances;
    summary.csvToStdout = outputs.csvToStdout;
    summary.csvFiles = outputs.csvFiles;

    LoadedModel loaded;
    loadModel(options, files, md, loaded);
    Instances instances = startInstances(options, md, loaded, times, outputs, bindings, startValues, recorded);
    stepAll(options, times, instances, summary, wallSeconds);
    finish(options, md, instances, outputs, summary, wallSeconds);
}

}  // namespace vt::runner
