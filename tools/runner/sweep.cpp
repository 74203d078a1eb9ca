/*
 * Runs a parameter study: each row of a runs file (a CSV header of variable names, with an
 * optional "run" column for names) becomes one simulation of the same FMU. runSweep takes one
 * shard of the rows and repeatedly has superviseRun start a child process that runs runChild over
 * the rows not yet done. In the child, SweepChild loads the model once, and worker threads pull
 * rows through a shared atomic index and simulate each one. Runs and the parent share state only
 * through files in the ".sweep" folder of the output folder: a header line, a .started mark while
 * a row runs, a .done file holding its summary row, and a .overdue mark for a step past --timeout.
 * When a child dies, the parent reads these marks to record the row it was running as crashed, or
 * to run the suspect rows again one at a time. At the end the .done rows form summary.csv, and
 * mergeShards joins the summaries of several shards in row order.
 */
#include "runner/sweep.h"

#include <jni.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "runner/bindings.h"
#include "runner/call_record.h"
#include "runner/console.h"
#include "runner/errors.h"
#include "runner/fmu_files.h"
#include "runner/fmu_instance.h"
#include "runner/numbers.h"
#include "runner/recording.h"
#include "runner/results.h"
#include "runner/run_setup.h"
#include "runner/start_values.h"
#include "runner/supervisor.h"
#include "runner/trace_exports.h"

namespace fs = std::filesystem;

namespace vt::runner {

namespace {

using Clock = std::chrono::steady_clock;

// Fields of one CSV line; "" quotes as csvField writes them.
std::vector<std::string> splitCsvLine(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    // A quote opens quoting anywhere in a field, and text after the closing quote joins the same
    // field: a,"b,""c",d gives the fields a, b,"c and d.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field is always pushed, so an empty line gives one empty field and a trailing comma
    // gives a final empty field.
    fields.push_back(field);
    // Trimming comes after unquoting, so spaces and tabs are dropped even when they stood inside
    // quotes: " x " becomes x.
    for (std::string& f : fields) {
        const auto first = f.find_first_not_of(" \t");
        const auto last = f.find_last_not_of(" \t");
        f = first == std::string::npos ? std::string() : f.substr(first, last - first + 1);
    }
    return fields;
}

// A run's name becomes a file name: letters, digits and ._+- only, not
// starting with a dot.
bool safeRunName(const std::string& name) {
    // A name starting with a dot would give a hidden result file, like the .part files kept beside
    // the results.
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '+' || c == '-';
    });
}

// An unreadable or missing file gives an empty string, not an error.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written whole or not at all: a reader never sees half a file.
void writeAtomically(const fs::path& path, const std::string& text) {
    // The temporary file is hidden and sits beside the target, so the rename below stays in one
    // folder and replaces the target in one step.
    const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        // The flush and the check happen inside the scope, so a failed write is reported before
        // the rename, and the stream is closed before it.
        if (!out) throw RunError(Exit::outputFailed, "cannot write \"" + part.string() + "\"");
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) throw RunError(Exit::outputFailed, "cannot write \"" + path.string() + "\": " + ec.message());
}

// The state folder lives in the output folder, and its files are named by row number, not by run
// name.
fs::path stateFolder(const std::string& output) { return fs::path(output) / ".sweep"; }
fs::path startedMark(const std::string& output, const SweepRun& r) {
    return stateFolder(output) / (std::to_string(r.row) + ".started");
}
fs::path doneFile(const std::string& output, const SweepRun& r) {
    return stateFolder(output) / (std::to_string(r.row) + ".done");
}
fs::path headerFile(const std::string& output) { return stateFolder(output) / "header"; }
// Result files carry the run name and sit in the output folder itself, beside summary.csv.
fs::path resultFile(const std::string& output, const SweepRun& r) { return fs::path(output) / (r.name + ".csv"); }

// Counting from the end finds the status whatever the number of value and final columns before it.
// The reason is quoted, so commas in it do not shift the count. Lines with fewer than three fields
// give "".
std::string statusOfDone(const std::string& line) {
    const std::vector<std::string> f = splitCsvLine(line);
    return f.size() >= 3 ? f[f.size() - 3] : std::string();
}

// The summary row of a run: row, run, its values, its final recorded
// values, status, reason, wall time.
std::string summaryRow(const SweepRun& r, const std::vector<std::string>& finals, std::size_t recordedCount,
                       const std::string& status, const std::string& reason, double wallSeconds) {
    // Columns follow writeHeader's order. Missing finals are written as empty cells, so every row
    // has the header's width; markEnded passes no finals and gets recordedCount empty cells.
    std::string line = std::to_string(r.row) + "," + csvField(r.name);
    for (const std::string& v : r.values) line += "," + csvField(v);
    for (std::size_t i = 0; i < recordedCount; ++i) line += "," + (i < finals.size() ? finals[i] : std::string());
    char wall[32];
    // The wall time has millisecond precision: 1.23456 s becomes 1.235.
    std::snprintf(wall, sizeof wall, "%.3f", wallSeconds);
    return line + "," + status + "," + csvField(reason) + "," + wall + "\n";
}

// Runs `body` on a thread with a large stack, as the Java VM wants of the
// threads that call into it; false when no thread could be made.
struct ThreadBody {
    // threadEntry gets only a pointer to this, so the caller must keep the object alive until the
    // thread is joined.
    std::function<void()> body;
};
void* threadEntry(void* argument) {
    static_cast<ThreadBody*>(argument)->body();
    return nullptr;
}
bool startLargeStackThread(pthread_t& thread, ThreadBody& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 16u << 20 is 16 MiB.
    pthread_attr_setstacksize(&attributes, 16u << 20);
    const bool made = pthread_create(&thread, &attributes, &threadEntry, &body) == 0;
    pthread_attr_destroy(&attributes);
    return made;
}

// Lets runOne tell a requested stop (status "interrupted") from a failure.
class StoppedRun : public std::runtime_error {
public:
    StoppedRun() : std::runtime_error("interrupted") {}
};

// The study as the child process sees it: one model, one VM, many runs.
class SweepChild {
public:
    // Keeps references only: the options and the runs file must outlive the object.
    SweepChild(const SweepOptions& options, const RunsFile& file) : o_(options), file_(file) {}

    int run(const std::vector<SweepRun>& todo, int jobs) {
        setTraceToStderr(o_.run.trace);
        FmuFiles files(o_.run.fmuPath, o_.run.unpackLimits, o_.run.workFolder);
        // The model description is read before anything else, because column checks, the header
        // and the recorded variables depend on it.
        md_ = std::make_unique<ModelDescription>(loadModelDescription(files.modelDescription().string()));
        times_ = std::make_unique<RunTimes>(settleTimes(o_.run, *md_));
        recorded_ = selectRecorded(*md_, o_.run.record);
        classifyColumns();
        // The header file is written before any run begins. runSweep takes its absence to mean
        // that no run could start, and markEnded counts its columns to size a dead run's row.
        writeHeader();
        // header_ is the column list for each run's own CSV writer, with one column per recorded
        // variable, and is separate from the summary header.
        for (const Variable* v : recorded_)
            header_.push_back(Column{v->name, v->type, v->causality, v->unit, true, {}, {}});
        loadModel(o_.run, files, *md_, loaded_);
        // The keeper instance lives until run returns, which is after every worker has been
        // joined.
        const std::unique_ptr<Instance> keeper = keepClassesLoaded();

        todo_ = &todo;
        total_ = todo.size();
        begun_ = Clock::now();
        // jobs is clamped to between 1 and the number of runs: jobs 8 with 3 runs gives 3 threads,
        // and jobs 0 gives 1.
        const int threads = std::max(1, std::min<int>(jobs, static_cast<int>(todo.size())));
        std::vector<pthread_t> workers(static_cast<std::size_t>(threads));
        // The bodies vector is never resized after this, so the pointers given to pthread_create
        // stay valid until the join.
        std::vector<ThreadBody> bodies(static_cast<std::size_t>(threads), ThreadBody{[this] { work(); }});
        std::vector<bool> started(workers.size(), false);
        int running = 0;
        for (std::size_t i = 0; i < workers.size(); ++i) {
            started[i] = startLargeStackThread(workers[i], bodies[i]);
            running += started[i] ? 1 : 0;
        }
        // With no thread made, the calling thread does all the runs itself. idle_ then reaches 1
        // while running is 0, so the wait loop below is skipped.
        if (running == 0) work();
        // The main thread polls every 200 ms, showing progress and looking for overdue steps,
        // until each started worker has counted itself idle.
        while (idle_.load() < running) {
            showProgress();
            endOverdue();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (std::size_t i = 0; i < workers.size(); ++i)
            if (started[i]) pthread_join(workers[i], nullptr);
        console::clearProgress();
        // A stop requested at any point gives the interrupted code, even when every run finished.
        return stopped() ? static_cast<int>(Exit::interrupted) : 0;
    }

private:
    // Any stop reason other than StopReason::none in callRecord() counts as a request to stop.
    bool stopped() const { return callRecord().stop.load() != static_cast<int>(StopReason::none); }

    void showProgress() {
        if (o_.run.quiet || !console::progressAvailable()) return;
        const std::size_t done = finished_.load();
        const std::size_t failedRuns = failed_.load();
        const double elapsed = std::chrono::duration<double>(Clock::now() - begun_).count();
        std::string text = "sweep: " + std::to_string(done) + "/" + std::to_string(total_) + " done, " +
                           std::to_string(failedRuns) + " failed";
        if (done > 0 && done < total_) {
            // The time left is the mean time per finished run multiplied by the runs left, rounded
            // up: 10 of 50 done in 40 s gives 4 s × 40 = 160 s.
            const double left = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
            char eta[48];
            std::snprintf(eta, sizeof eta, ", about %.0f s left", std::ceil(left));
            text += eta;
        }
        console::progress(text);
    }

    // An FMU that brings its own Java classes has them loaded afresh, and
    // compiled afresh by the VM, whenever its last live instance is freed:
    // between two runs of one worker, hundreds of times in a study. One more
    // instance, instantiated and never initialised, lives for the whole
    // study so that every run finds the classes loaded and compiled. It takes
    // no part in any run. Should it fail, the runs go on without it and tell
    // their own failures.
    std::unique_ptr<Instance> keepClassesLoaded() {
        // FMUs without their own Java classes get no keeper.
        if (!loaded_.ownJavaClasses) return nullptr;
        // No run can have this name: run names have no spaces.
        auto keeper = std::make_unique<Instance>(loaded_.binary->fmi(), *md_, "sweep classes keeper",
                                                 std::vector<InputBinding>{}, false,
                                                 std::vector<const Variable*>{}, std::vector<const Variable*>{});
        try {
            // Only RunError is caught; other exceptions go up to runChild and end the child.
            keeper->instantiate(md_->guid, loaded_.resourceUri, false);
        } catch (const RunError&) {
            return nullptr;
        }
        return keeper;
    }

    // Each value column is an input (a constant for the run) or a variable
    // a host may give a start value.
    void classifyColumns() {
        // isInput_ gets one entry per column in column order, and simulate indexes it with the
        // same column number.
        for (const std::string& name : file_.columns) {
            const Variable* v = md_->find(name);
            // A column that names no variable, or a start value that cannot be set, ends the whole
            // study with inputMismatch before any run.
            if (v == nullptr)
                throw RunError(Exit::inputMismatch,
                               "runs file \"" + o_.runsFile + "\": the model has no variable \"" + name + "\"");
            if (v->causality == Causality::Input) {
                isInput_.push_back(true);
                continue;
            }
            if (const auto why = whyStartNotSettable(*v))
                throw RunError(Exit::inputMismatch,
                               "runs file \"" + o_.runsFile + "\": \"" + name + "\" is " + *why);
            isInput_.push_back(false);
        }
    }

    // Final values are named after their variables, unless a value column
    // of the runs file has the name already.
    void writeHeader() {
        // The column order matches summaryRow: row, run, values, finals, status, reason,
        // wall_seconds. The "run" column of the runs file is not among file_.columns.
        std::string line = "row,run";
        for (const std::string& c : file_.columns) line += "," + csvField(c);
        for (const Variable* v : recorded_) {
            // A recorded variable "x" in a study with a column "x" gets the header "final_x", and
            // so does any variable named like a fixed column.
            const bool clash = std::find(file_.columns.begin(), file_.columns.end(), v->name) != file_.columns.end() ||
                               v->name == "row" || v->name == "run" || v->name == "status" ||
                               v->name == "reason" || v->name == "wall_seconds";
            line += "," + csvField(clash ? "final_" + v->name : v->name);
        }
        line += ",status,reason,wall_seconds\n";
        writeAtomically(headerFile(o_.outputFolder), line);
    }

    // A thread the Java VM does not know is attached and detached again by
    // every FMI call into a Java FMU, which costs far more than the call:
    // each worker stays attached while it runs. The VM may be the FMU's own,
    // started by its first instance, hence asked for before every run.
    struct VmAttachment {
        JavaVM* vm = nullptr;
        void attachIfRunning(int worker) {
            // Once attached, later calls return at once, and the thread stays attached for every
            // following run.
            if (vm != nullptr) return;
            JavaVM* found = nullptr;
            jsize count = 0;
            // At most one VM is asked for. When none exists yet, this is tried again before the
            // worker's next run.
            if (JNI_GetCreatedJavaVMs(&found, 1, &count) != JNI_OK || count < 1) return;
            std::string name = "vtfmu-sweep-" + std::to_string(worker);
            // The thread name must live until the attach call, which is why it is a local string
            // and not a temporary.
            JavaVMAttachArgs args{JNI_VERSION_1_8, name.data(), nullptr};
            void* env = nullptr;
            // A thread the VM already knows is left as it is. vm stays null, so the destructor
            // does not detach a thread this object did not attach.
            if (found->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK) return;  // attached already
            if (found->AttachCurrentThreadAsDaemon(&env, &args) == JNI_OK) vm = found;
        }
        ~VmAttachment() {
            // Runs when work() returns, so the detach happens on the same thread that attached.
            if (vm != nullptr) vm->DetachCurrentThread();
        }
    };

    void work() {
        VmAttachment attachment;
        std::size_t slot = 0;
        {
            std::lock_guard<std::mutex> lock(slotsMutex_);
            // The slot number is this worker's position in slots_, taken under the lock because
            // workers start at the same time. Every access to slots_ holds slotsMutex_, since this
            // push_back can move elements that endOverdue reads.
            slot = slots_.size();
            slots_.push_back(Slot{});
        }
        for (;;) {
            // Stop is checked before taking a row, so no run starts after a stop. Rows never
            // started have no .done file and count as left.
            if (stopped()) break;
            // fetch_add hands each index to exactly one worker. Indexes past total_ send the
            // worker out of the loop.
            const std::size_t index = next_.fetch_add(1);
            if (index >= total_) break;
            // Worker numbers in the VM thread names start at 1.
            attachment.attachIfRunning(static_cast<int>(slot) + 1);
            {
                std::lock_guard<std::mutex> lock(slotsMutex_);
                // The run and its start time let endOverdue measure how long the current run has
                // taken.
                slots_[slot] = Slot{&(*todo_)[index], Clock::now()};
            }
            runOne((*todo_)[index]);
            {
                std::lock_guard<std::mutex> lock(slotsMutex_);
                slots_[slot] = Slot{};
            }
            // finished_ counts runs of every status, failed and interrupted ones included.
            finished_.fetch_add(1);
        }
        idle_.fetch_add(1);
    }

    // A step that does not return cannot be taken back from its thread:
    // a run past its --timeout and the grace is marked, and this process
    // ends; the supervisor records it and starts a new one for the rest.
    void endOverdue() {
        // Without --timeout no run is ever overdue.
        if (!o_.run.timeout) return;
        std::lock_guard<std::mutex> lock(slotsMutex_);
        for (const Slot& slot : slots_) {
            if (slot.run == nullptr) continue;
            const double seconds = std::chrono::duration<double>(Clock::now() - slot.since).count();
            // The run is overdue once it has taken longer than the timeout plus the grace:
            // --timeout 10 ends the process when a run is still in its slot after more than 12 s.
            if (seconds <= *o_.run.timeout + kTimeoutGraceSeconds) continue;
            {
                // The .overdue mark tells runSweep which of the in-flight runs to record as
                // failed. The others are started again in a new child.
                std::ofstream mark(stateFolder(o_.outputFolder) / (std::to_string(slot.run->row) + ".overdue"));
            }
            console::clearProgress();
            console::line("vtfmu-run: " + slot.run->name + ": --timeout " + formatTime(*o_.run.timeout) +
                          " s expired in a step that does not return");
            // An ending of our own, not the FMU's: the supervisor takes the code as it is.
            callRecord().exitCode.store(static_cast<int>(Exit::timedOut));
            callRecord().finished.store(1);
            std::_Exit(static_cast<int>(Exit::timedOut));
        }
    }

    void runOne(const SweepRun& r) {
        const auto begun = Clock::now();
        const auto wall = [&] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
        {
            // The started mark exists before anything else of the run, so a child that dies during
            // the run leaves it for inFlight to find.
            std::ofstream mark(startedMark(o_.outputFolder, r));
        }
        const fs::path csv = resultFile(o_.outputFolder, r);
        // Results go to a hidden .part name and are renamed only after simulate returns, so a file
        // under the run's name exists only for completed runs.
        const fs::path part = fs::path(o_.outputFolder) / ("." + r.name + ".csv.part");
        std::vector<std::string> finals;
        std::string status = "ok";
        std::string reason;
        // StoppedRun is a std::runtime_error, so its handler must come before the std::exception
        // one; otherwise stopped runs would be recorded as failed with an internal error.
        try {
            finals = simulate(r, part.string(), begun);
            std::error_code ec;
            fs::rename(part, csv, ec);
            // A failed rename turns a finished simulation into a failed run.
            if (ec) throw RunError(Exit::outputFailed, "cannot write \"" + csv.string() + "\": " + ec.message());
        } catch (const StoppedRun&) {
            status = "interrupted";
            reason = "stopped before its end";
        } catch (const RunError& e) {
            status = "failed";
            reason = e.what();
            // The row's values reach the bindings as options for instance 1;
            // the reason names them as the runs file gave them.
            for (const char* prefix : {"--start-value inst1:", "--input inst1:"})
                for (std::size_t at; (at = reason.find(prefix)) != std::string::npos;)
                    reason.replace(at, std::string(prefix).size(), "");
        } catch (const std::exception& e) {
            status = "failed";
            reason = std::string("internal error: ") + e.what();
        }
        // Interrupted runs also lose their partial file and count in failed_, but only failures
        // print a line.
        if (status != "ok") {
            std::error_code ec;
            fs::remove(part, ec);
            failed_.fetch_add(1);
            if (status == "failed") console::line("vtfmu-run: " + r.name + " failed: " + reason);
        }
        // The .done file is written before the started mark is removed, so a dead child never
        // leaves a finished run looking unfinished. inFlight needs a mark and no .done file.
        writeAtomically(doneFile(o_.outputFolder, r),
                        summaryRow(r, finals, recorded_.size(), status, reason, wall()));
        std::error_code ec;
        fs::remove(startedMark(o_.outputFolder, r), ec);
    }

    // The run's instance from instantiation to its end; its final values.
    std::vector<std::string> simulate(const SweepRun& r, const std::string& csv, Clock::time_point begun) {
        // The given values are built afresh for each run from the options shared by all runs.
        GivenValues given;
        given.instances = 1;
        given.inputs = o_.run.inputs;
        given.inputFiles = o_.run.inputFiles;
        given.startValues = o_.run.startValues;
        // The row's values come first, so that a row never clashes with the
        // options for all runs: they are given for the one instance.
        for (std::size_t c = 0; c < file_.columns.size(); ++c) {
            // An empty cell sets nothing, so the model's own value applies.
            if (r.values[c].empty()) continue;  // an empty cell: the model's own value
            // Column "k" with the value "3" becomes "inst1:k=3": an input when k is one, a start
            // value otherwise.
            const std::string assignment = "inst1:" + file_.columns[c] + "=" + r.values[c];
            (isInput_[c] ? given.inputs : given.startValues).push_back(assignment);
        }
        std::vector<std::unique_ptr<InputTable>> tables;
        // Only instance 1 exists, so bindings[0] and startValues[0] are this run's.
        std::vector<std::vector<InputBinding>> bindings = bindInputs(given, *md_, tables);
        const std::vector<StartValues> startValues = bindStartValues(given, *md_);
        const TimeGrid& grid = times_->grid;
        // Logging is on when asked for, and otherwise on whenever log categories were given.
        const bool loggingOn = o_.run.logging.value_or(!o_.run.logCategories.empty());

        Instance inst(loaded_.binary->fmi(), *md_, r.name, std::move(bindings[0]), false, recorded_, {});
        auto writer = std::make_unique<CsvWriter>(csv, header_);
        writer->bufferInProcess();  // a run's file is kept only when the run completes
        inst.setWriter(std::move(writer));
        inst.setTime(grid.start());
        inst.setReached(grid.start());
        // Start values and start inputs are set after instantiation and before initialisation
        // mode. Reading outputs after leaving that mode gives the first row at the start time.
        inst.instantiate(md_->guid, loaded_.resourceUri, loggingOn);
        if (!o_.run.logCategories.empty()) inst.setDebugLogging(loggingOn, o_.run.logCategories);
        inst.setStartValues(startValues[0]);
        inst.setInputs(grid.start(), o_.run.interpolation, true);
        inst.setupExperiment(times_->tolerance, grid.start(), grid.stop());
        inst.enterInitializationMode();
        inst.exitInitializationMode();
        inst.readOutputs(grid.start());
        const std::size_t stride = times_->stride;
        for (std::size_t k = 0; k < grid.steps(); ++k) {
            if (stopped()) throw StoppedRun();
            // The timeout counts from the run's beginning, instantiation included. A step that
            // returns late fails only this run, while a step that never returns is left to
            // endOverdue.
            if (o_.run.timeout &&
                std::chrono::duration<double>(Clock::now() - begun).count() > *o_.run.timeout)
                throw RunError(Exit::timedOut, "--timeout " + formatTime(*o_.run.timeout) +
                                                   " s expired at t = " + formatTime(grid.at(k)));
            const double t = grid.at(k);
            inst.setInputs(t, o_.run.interpolation, false);
            // A value from doStep ends the run early at that time. A row is added there unless it
            // equals t and a row at t exists already, as at k = 0 or at a row point.
            if (const auto reached = inst.doStep(t, grid.at(k + 1) - t)) {
                const bool rowAtStart = k == 0 || isRowPoint(k, stride, grid.steps());
                if (*reached > t || !rowAtStart) inst.readOutputs(*reached);
                break;
            }
            // Rows are written only at the grid points isRowPoint picks with the stride.
            if (isRowPoint(k + 1, stride, grid.steps())) inst.readOutputs(grid.at(k + 1));
        }
        inst.terminate();
        // The writer is closed before runOne renames the .part file.
        inst.writer()->close();
        std::vector<std::string> finals;
        const Results& results = inst.results();
        // The finals are the last recorded value of each results column: strings quoted for CSV,
        // numbers formatted by their type, and empty when nothing was recorded.
        for (const Column& c : results.columns) {
            if (c.type == VarType::String) finals.push_back(c.texts.empty() ? "" : csvField(c.texts.back()));
            else finals.push_back(c.numbers.empty() ? "" : formatNumber(c.numbers.back(), c.type));
        }
        return finals;
    }

    const SweepOptions& o_;
    const RunsFile& file_;
    // Made in run(); null until then.
    std::unique_ptr<ModelDescription> md_;
    std::unique_ptr<RunTimes> times_;
    std::vector<const Variable*> recorded_;
    std::vector<Column> header_;
    // One entry per value column of the runs file, in the same order.
    std::vector<bool> isInput_;
    LoadedModel loaded_;
    // Set in run() before any worker starts; workers only read it.
    const std::vector<SweepRun>* todo_ = nullptr;
    std::size_t total_ = 0;
    // The next row index to hand out; it may pass total_ by the number of workers.
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> finished_{0};
    std::atomic<std::size_t> failed_{0};
    // The number of workers that have left their loop; run() waits for it to reach the started
    // count.
    std::atomic<int> idle_{0};
    Clock::time_point begun_;
    // An idle worker's slot has a null run.
    struct Slot {
        const SweepRun* run = nullptr;
        Clock::time_point since{};
    };
    std::mutex slotsMutex_;
    std::vector<Slot> slots_;  // what each worker runs now
};

int runChild(const SweepOptions& options, const RunsFile& file, const std::vector<SweepRun>& todo, int jobs) {
    int code = 0;
    // The whole child, SweepChild included, runs on a large-stack thread, or on the calling thread
    // when none can be made. Exceptions become exit codes: a RunError's own code, or the internal
    // code for anything else.
    ThreadBody body{[&] {
        try {
            SweepChild child(options, file);
            code = child.run(todo, jobs);
        } catch (const RunError& e) {
            console::error(e.what());
            code = static_cast<int>(e.code());
        } catch (const std::exception& e) {
            console::error(std::string("internal error: ") + e.what());
            code = static_cast<int>(Exit::internal);
        }
    }};
    pthread_t thread;
    if (!startLargeStackThread(thread, body)) body.body();
    else pthread_join(thread, nullptr);
    // stdout is flushed so nothing printed is left in its buffer when the child's code is handed
    // back.
    std::fflush(stdout);
    return code;
}

// The runs of the shard that have no .done file yet.
std::vector<SweepRun> notDone(const std::string& output, const std::vector<SweepRun>& runs) {
    // Any .done file counts, whatever its status, so failed runs are not tried again within a
    // study.
    std::vector<SweepRun> left;
    std::error_code ec;
    for (const SweepRun& r : runs)
        if (!fs::exists(doneFile(output, r), ec)) left.push_back(r);
    return left;
}

// Rows with a started mark and no .done file are the ones a dead child was running.
std::vector<SweepRun> inFlight(const std::string& output, const std::vector<SweepRun>& runs) {
    std::vector<SweepRun> out;
    std::error_code ec;
    for (const SweepRun& r : runs)
        if (fs::exists(startedMark(output, r), ec) && !fs::exists(doneFile(output, r), ec)) out.push_back(r);
    return out;
}

void markEnded(const SweepOptions& o, const SweepRun& r, const std::string& status, const std::string& reason) {
    std::string header = readWhole(headerFile(o.outputFolder));
    // The 5 fixed columns are row, run, status, reason and wall_seconds. A header of 10 columns
    // with 2 value columns leaves 10 − 5 − 2 = 3 finals, written as empty cells.
    const std::size_t columns = splitCsvLine(header.substr(0, header.find('\n'))).size();
    const std::size_t recorded = columns - 5 - r.values.size();
    // The wall time is 0, as it was not measured.
    writeAtomically(doneFile(o.outputFolder, r), summaryRow(r, {}, recorded, status, reason, 0.0));
    std::error_code ec;
    fs::remove(startedMark(o.outputFolder, r), ec);
    // The run's partial result file is removed along with its mark.
    fs::remove(fs::path(o.outputFolder) / ("." + r.name + ".csv.part"), ec);
}

// Any other code is reported by its number.
std::string endingText(int code) {
    if (code == static_cast<int>(Exit::fmuCrashed)) return "the FMU crashed the process running it";
    if (code == static_cast<int>(Exit::fmuExited)) return "the FMU ended the process running it";
    return "the process running it ended with exit code " + std::to_string(code);
}

}  // namespace

RunsFile parseRunsFile(const std::string& text, const std::string& origin) {
    RunsFile file;
    std::istringstream lines(text);
    std::string line;
    std::size_t lineNumber = 0;
    int runColumn = -1;
    bool headerSeen = false;
    std::set<std::string> names;
    // Blank lines are skipped and make no rows, but lineNumber still counts them for messages.
    while (std::getline(lines, line)) {
        ++lineNumber;
        // CRLF line ends lose their carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string where = "runs file \"" + origin + "\" line " + std::to_string(lineNumber);
        std::vector<std::string> fields = splitCsvLine(line);
        if (!headerSeen) {
            headerSeen = true;
            // The UTF-8 byte order mark is removed from the first field, and only when the header
            // is the text's first line.
            if (lineNumber == 1 && !fields.empty() && fields[0].rfind("\xEF\xBB\xBF", 0) == 0)
                fields[0].erase(0, 3);
            std::set<std::string> seen;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].empty()) throw RunError(Exit::usage, where + ": an empty column name");
                if (!seen.insert(fields[i]).second)
                    throw RunError(Exit::usage, where + ": column \"" + fields[i] + "\" appears twice");
                // The "run" column gives names and is not a value column; only its position is
                // kept.
                if (fields[i] == "run") runColumn = static_cast<int>(i);
                else file.columns.push_back(fields[i]);
            }
            continue;
        }
        // Each row must have exactly the header's width: the value columns plus the run column
        // when there is one.
        const std::size_t width = file.columns.size() + (runColumn >= 0 ? 1 : 0);
        if (fields.size() != width)
            throw RunError(Exit::usage, where + ": " + std::to_string(fields.size()) + " fields where the header has " +
                                            std::to_string(width));
        SweepRun r;
        r.row = file.runs.size() + 1;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (static_cast<int>(i) == runColumn) r.name = fields[i];
            else r.values.push_back(fields[i]);
        }
        // Only given names are checked, since generated names fit the rule.
        if (runColumn >= 0 && !safeRunName(r.name))
            throw RunError(Exit::usage, where + ": run name \"" + r.name +
                                            "\" is not usable as a file name (letters, digits and ._+- only, "
                                            "not starting with a dot)");
        file.runs.push_back(std::move(r));
    }
    if (!headerSeen) throw RunError(Exit::usage, "runs file \"" + origin + "\" has no header row");
    if (runColumn < 0) {
        // Names are padded to at least 4 digits, or more for larger files: 12 rows give run0001 to
        // run0012, and 12345 rows give run00001 onward.
        const std::size_t digits = std::max<std::size_t>(4, std::to_string(file.runs.size()).size());
        for (SweepRun& r : file.runs) {
            std::string number = std::to_string(r.row);
            r.name = "run" + std::string(digits - number.size(), '0') + number;
        }
    }
    // The duplicate check comes after naming, so it covers given names.
    for (const SweepRun& r : file.runs)
        if (!names.insert(r.name).second)
            throw RunError(Exit::usage, "runs file \"" + origin + "\": run name \"" + r.name + "\" appears twice");
    return file;
}

RunsFile loadRunsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RunError(Exit::usage, "cannot read runs file \"" + path + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    return parseRunsFile(text.str(), path);
}

std::vector<SweepRun> shardOf(const std::vector<SweepRun>& runs, int k, int n) {
    const std::size_t total = runs.size();
    // Shard k of n is a contiguous slice cut by integer division. For 10 runs in 3 shards the
    // slices are [0,3), [3,6) and [6,10). Every run is in one shard, and a shard is empty when n
    // exceeds the number of runs.
    const std::size_t from = total * static_cast<std::size_t>(k - 1) / static_cast<std::size_t>(n);
    const std::size_t to = total * static_cast<std::size_t>(k) / static_cast<std::size_t>(n);
    return std::vector<SweepRun>(runs.begin() + static_cast<std::ptrdiff_t>(from),
                                 runs.begin() + static_cast<std::ptrdiff_t>(to));
}

std::pair<int, int> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    // "2/5" gives {2, 5}, while "3", "0/3" and "4/3" are refused.
    const auto k = slash == std::string::npos ? std::nullopt : parseInteger(text.substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : parseInteger(text.substr(slash + 1));
    if (!k || !n || *n < 1 || *k < 1 || *k > *n)
        throw RunError(Exit::usage, "--shard: \"" + text + "\" is not K/N with 1 <= K <= N");
    return {*k, *n};
}

int runSweep(const SweepOptions& options) {
    const RunsFile file = loadRunsFile(options.runsFile);
    const std::vector<SweepRun> runs = shardOf(file.runs, options.shard, options.shards);
    const std::string& out = options.outputFolder;
    std::error_code ec;
    // Making the state folder makes the output folder too.
    fs::create_directories(stateFolder(out), ec);
    if (ec) throw RunError(Exit::outputFailed, "cannot make the output folder \"" + out + "\": " + ec.message());

    // A fresh study forgets what an earlier one in this folder did; a
    // resumed one keeps the runs whose results are complete.
    for (const SweepRun& r : runs) {
        // Started marks from an earlier child are removed in either case.
        fs::remove(startedMark(out, r), ec);
        // A run is kept only on --resume, with an "ok" .done file and its result file present.
        // Anything else is cleared so the run happens again.
        const bool keep = options.resume && fs::exists(doneFile(out, r), ec) &&
                          statusOfDone(readWhole(doneFile(out, r))) == "ok" && fs::exists(resultFile(out, r), ec);
        if (!keep) {
            fs::remove(doneFile(out, r), ec);
            fs::remove(resultFile(out, r), ec);
        }
    }

    SupervisorPlan plan;
    // A path that is not a folder is treated as an archive to unpack. Only this field is set;
    // per-run timeouts are handled in the child.
    plan.needsWorkFolder = !fs::is_directory(options.run.fmuPath, ec);
    int code = 0;
    bool interrupted = false;
    std::vector<SweepRun> suspects;  // in flight when a child died with several runs
    std::size_t attempts = 0;
    // Each pass runs one child process over the runs still without a .done file.
    for (;;) {
        const std::vector<SweepRun> left = notDone(out, runs);
        if (left.empty()) break;
        std::vector<SweepRun> todo;
        // Suspects without a .done file are run alone with one worker, so a new crash points at a
        // single run.
        for (const SweepRun& r : suspects)
            if (!fs::exists(doneFile(out, r), ec)) todo.push_back(r);
        const bool alone = !todo.empty();
        if (!alone) todo = left;
        const int jobs = alone ? 1 : options.jobs;
        // superviseRun calls the lambda in the child, which gets a copy of the options carrying
        // the work folder.
        code = superviseRun(plan, [&](const std::string& workFolder) {
            SweepOptions child = options;
            child.run.workFolder = workFolder;
            return runChild(child, file, todo, jobs);
        });
        // Codes above 128 end the study as interrupted too.
        if (code == static_cast<int>(Exit::interrupted) || code > 128) {
            interrupted = true;
            break;
        }
        // A clean child has done its rows; the next pass re-reads what is left.
        if (code == 0) {
            if (alone) suspects.clear();
            continue;
        }
        const std::vector<SweepRun> flying = inFlight(out, runs);
        std::error_code headerMissing;
        if (flying.empty() || !fs::exists(headerFile(out), headerMissing)) {
            // The child ended before any run began: the model cannot be run
            // at all; its reason is on stderr and in the exit code.
            break;
        }
        // Only the run with an .overdue mark is recorded as failed. The others lose their started
        // mark and run again in the next child.
        if (code == static_cast<int>(Exit::timedOut)) {
            for (const SweepRun& r : flying) {
                const fs::path overdue = stateFolder(out) / (std::to_string(r.row) + ".overdue");
                if (fs::exists(overdue, ec)) {
                    markEnded(options, r, "failed",
                              "--timeout " + formatTime(*options.run.timeout) + " s expired in a step that did not return");
                    fs::remove(overdue, ec);
                } else {
                    fs::remove(startedMark(out, r), ec);
                }
            }
        } else if (flying.size() == 1) {
            // With exactly one run in flight, that run is recorded as the crash's cause.
            markEnded(options, flying.front(), "crashed", endingText(code));
            console::line("vtfmu-run: " + flying.front().name + " crashed; the study goes on in a new process");
        } else {
            // With several in flight the cause is unknown, so each is rerun alone in later passes.
            suspects = flying;
            for (const SweepRun& r : flying) fs::remove(startedMark(out, r), ec);
            console::line("vtfmu-run: the process running " + std::to_string(flying.size()) +
                          " runs ended; each of them is run again alone");
        }
        if (++attempts > runs.size() + 2) break;  // every child ends at least one run; this never triggers
        // The child's code is cleared so that a study whose crashes became rows ends by its
        // summary, not by that code.
        code = 0;
    }

    // The summary: every run that ran, in the runs file's order.
    std::string summary;
    // The summary starts with the header line when a child wrote it.
    if (fs::exists(headerFile(out), ec)) summary = readWhole(headerFile(out));
    // A shard with no runs counts as all ok, as code stays 0 there. A missing .done file or a
    // status other than "ok" clears the flag.
    bool allOk = !runs.empty() || code == 0;
    std::size_t ran = 0;
    for (const SweepRun& r : runs) {
        if (!fs::exists(doneFile(out, r), ec)) {
            allOk = false;
            continue;
        }
        const std::string line = readWhole(doneFile(out, r));
        summary += line;
        ++ran;
        if (statusOfDone(line) != "ok") allOk = false;
    }
    if (!summary.empty()) writeAtomically(fs::path(out) / "summary.csv", summary);
    if (!options.run.quiet)
        console::line("vtfmu-run: sweep: " + std::to_string(ran) + " of " + std::to_string(runs.size()) +
                      " runs ended" + (interrupted ? " (interrupted)" : "") + "; summary in " +
                      (fs::path(out) / "summary.csv").string());
    // A study where no run ended, such as a model that cannot load, returns the child's code.
    // Otherwise it returns 0 or runsFailed.
    if (interrupted) return static_cast<int>(Exit::interrupted);
    if (code != 0 && ran == 0) return code;
    return allOk ? 0 : static_cast<int>(Exit::runsFailed);
}

int mergeShards(const std::string& output, const std::vector<std::string>& shards) {
    std::string header;
    std::map<long long, std::string> rows;
    std::error_code ec;
    fs::create_directories(output, ec);
    if (ec) throw RunError(Exit::outputFailed, "cannot make \"" + output + "\": " + ec.message());
    for (const std::string& shard : shards) {
        const fs::path summary = fs::path(shard) / "summary.csv";
        // A missing summary is allowed only for a shard whose state folder exists and is empty.
        if (!fs::is_regular_file(summary, ec)) {
            // A shard with no runs (more shards than runs) ran nothing.
            if (fs::is_directory(stateFolder(shard), ec) && fs::is_empty(stateFolder(shard), ec)) continue;
            throw RunError(Exit::usage, "\"" + shard + "\" holds no summary.csv");
        }
        std::istringstream lines(readWhole(summary));
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            // The first line of each summary is its header, and every shard must have exactly the
            // first shard's header.
            if (first) {
                first = false;
                if (header.empty()) header = line;
                else if (line != header)
                    throw RunError(Exit::usage, "\"" + summary.string() + "\" has other columns than the first shard's");
                continue;
            }
            if (line.empty()) continue;
            const std::vector<std::string> f = splitCsvLine(line);
            // Rows are keyed by row number, and the map orders them, so the merged summary follows
            // the runs file whatever the order of the shards.
            const auto row = parseInteger(f[0]);
            if (!row || f.size() < 2) throw RunError(Exit::usage, "\"" + summary.string() + "\": a row without its number");
            // A row number seen in an earlier shard is refused.
            if (!rows.emplace(*row, line).second)
                throw RunError(Exit::usage, "run " + f[1] + " (row " + f[0] + ") is in two shards");
            const fs::path csv = fs::path(shard) / (f[1] + ".csv");
            // Only runs with status "ok" have a result file to copy; an existing copy in the
            // output folder is overwritten.
            if (statusOfDone(line) == "ok") {
                fs::copy_file(csv, fs::path(output) / (f[1] + ".csv"), fs::copy_options::overwrite_existing, ec);
                if (ec)
                    throw RunError(Exit::outputFailed, "cannot copy \"" + csv.string() + "\": " + ec.message());
            }
        }
    }
    if (header.empty()) throw RunError(Exit::usage, "none of the shards ran a run");
    std::string text = header + "\n";
    bool allOk = true;
    for (const auto& [row, line] : rows) {
        text += line + "\n";
        if (statusOfDone(line) != "ok") allOk = false;
    }
    // The merged summary is written atomically, like each shard's.
    writeAtomically(fs::path(output) / "summary.csv", text);
    return allOk ? 0 : static_cast<int>(Exit::runsFailed);
}

}  // namespace vt::runner
