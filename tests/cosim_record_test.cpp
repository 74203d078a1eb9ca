// Everything a one-thread host and its Java side can observe of whole runs:
// each export's result, the Java calls it caused (with the receiving session
// object), every trace line and every logger message, in order. The record
// is compared with a committed file per class-path variant, so that work on
// the bridge's inner workings shows at once if anything observable moved.
//
// VTFMU_TEST_DATA names the folder of the expected records. Run with
// VTFMU_UPDATE_RECORD=1 to write the record instead of comparing it, after a
// change that is meant to be seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/counting_allocator.h"
#include "support/host_library.h"
#include "support/instance_access.h"
#include "support/jvm.h"
#include "support/recording_logger.h"
#include "support/trace_capture.h"

namespace {

using namespace vt::test;

constexpr const char* kGuid = "{BA0A9140-44D0-41C3-AAA7-C152C647039F}";

// Keeps every record entry on one line: a newline becomes the two characters backslash and n, and
// a backslash is doubled, so text holding a real backslash-n still differs from an escaped
// newline; for example a, newline, b becomes a\nb, while a, backslash, n, b becomes a\\nb.
std::string escaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\') {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    return out;
}

// Collects the record of one process: what each host call caused since the
// previous one.
class RunRecord {
public:
    // Scripting is off only for the "noclass" variant; the constructor clears script state,
    // traces, logger entries and allocator counts, so the first step reports only what this run
    // caused.
    RunRecord() : scripted_(testVariant() != "noclass") { reset(); }

    // Script calls only mean something where the class has the method; the
    // same host sequence runs on every variant.
    void script(const std::function<void()>& change) {
        if (!scripted_) return;
        try {
            change();
        } catch (const std::runtime_error&) {
            // The method does not exist in this variant of the class.
        }
    }

    // Writes one ">> what = result" line, then everything captured since the previous step in a
    // fixed order: new Java calls, trace lines, log messages.
    void step(const std::string& what, long result) {
        out_ << ">> " << what << " = " << result << '\n';
        if (scripted_) {
            // Script::calls() holds every call since the last Script::reset, so only the entries
            // from javaSeen_ on are new for this step.
            const std::vector<std::string> calls = Script::calls();
            const std::vector<int> receivers = Script::receivers();
            for (std::size_t i = javaSeen_; i < calls.size(); ++i) {
                // Receivers is read at the same index as calls, pairing each Java call with the
                // session object that received it.
                out_ << "java " << receivers[i] << ' ' << calls[i] << '\n';
            }
            // Without this every later step would print the earlier Java calls again.
            javaSeen_ = calls.size();
        }
        for (const TraceLine& line : traceCapture().lines()) {
            // N or W records whether the trace line was narrow or wide text, so a change of width
            // alone also moves the record.
            out_ << (line.wide ? "trace W " : "trace N ") << escaped(line.text) << '\n';
        }
        // Traces and log entries are cleared after printing, unlike the Java calls, which are
        // tracked by count.
        traceCapture().clear();
        for (const LogEntry& entry : logRecorder().entries()) {
            // Status is written as its integer value, and an absent category, instance name or
            // format is written as "(null)", so a null stays distinct from an empty string.
            out_ << "log " << static_cast<int>(entry.status) << ' '
                 << entry.category.value_or("(null)") << ' '
                 << entry.instanceName.value_or("(null)") << " [" << escaped(entry.format.value_or("(null)"))
                 << "] " << escaped(entry.text) << '\n';
        }
        logRecorder().clear();
    }

    // Lines starting with "##" mark what the test itself did, not output of the library.
    void note(const std::string& text) { out_ << "## " << text << '\n'; }

    std::string text() const { return out_.str(); }

private:
    void reset() {
        // The noclass variant has no script to clear.
        if (scripted_) Script::reset();
        traceCapture().clear();
        logRecorder().clear();
        countingAllocator().reset();
    }

    bool scripted_;
    // Number of entries of Script::calls() already written to the record.
    std::size_t javaSeen_ = 0;
    std::ostringstream out_;
};

// Records 1 for a returned instance and 0 for null; callers skip their whole block on null.
fmi2Component instantiate(RunRecord& record, const char* name, fmi2Boolean loggingOn) {
    const fmi2CallbackFunctions callbacks = hostCallbacks();
    fmi2Component c = fmu().Instantiate(name, fmi2CoSimulation, kGuid, "file:///res", &callbacks,
                                        fmi2False, loggingOn);
    record.step(std::string("fmi2Instantiate ") + name, c != nullptr ? 1 : 0);
    return c;
}

void setReals(RunRecord& record, fmi2Component c, const std::vector<fmi2ValueReference>& vr,
              const std::vector<double>& values) {
    // Only the count and status enter the record; the values reach the Java side and show up in
    // its calls.
    const fmi2Status status = fmu().SetReal(c, vr.data(), vr.size(), values.data());
    record.step("fmi2SetReal n=" + std::to_string(vr.size()), status);
}

void getReals(RunRecord& record, fmi2Component c, std::size_t count) {
    std::vector<fmi2ValueReference> vr(count);
    // Asks for value references 0 to count-1 in order.
    for (std::size_t i = 0; i < count; ++i) vr[i] = static_cast<fmi2ValueReference>(i);
    // Prefilled with -1.0, so an entry the library leaves unwritten shows as -1 in the record.
    std::vector<double> values(count, -1.0);
    const fmi2Status status = fmu().GetReal(c, vr.data(), count, values.data());
    std::ostringstream what;
    // Seventeen significant digits print every double so it reads back exactly, so a change in the
    // last bit shows; 1.0/3.0 prints as 0.33333333333333331.
    what.precision(17);
    what << "fmi2GetReal";
    for (double v : values) what << ' ' << v;
    record.step(what.str(), status);
}

void doStep(RunRecord& record, fmi2Component c, double t, double h) {
    std::ostringstream what;
    // Default stream precision here, so t and h appear as 0.5, 1.125 and so on.
    what << "fmi2DoStep " << t << ' ' << h;
    record.step(what.str(), fmu().DoStep(c, t, h, fmi2True));
}

// Continues a run past an initialisation that the Java side refused, so that
// a class without the optional methods still shows its step path.
void stepCompleteIfRefused(RunRecord& record, fmi2Component c) {
    // Nothing is noted when the Java side accepted, so the note appears only where the test forced
    // the state.
    if (stateOf(c) == vt::fmi::modelStepComplete) return;
    setState(c, vt::fmi::modelStepComplete);
    record.note("test moved the instance to modelStepComplete");
}

// Three scenarios run in one process and share one record, so later scenarios also show any state
// the earlier ones left on the Java side.
std::string runAll() {
    RunRecord record;
    record.script([] {
        Script::putProp("number_of_reals", "5");
        Script::putProp("number_of_outputs", "2");
        Script::putProp("number_of_inputs", "1");
        Script::answer("getData", "1.5,2.5");
    });

    record.note("a whole run with every log category on");
    if (fmi2Component c = instantiate(record, "run", fmi2True)) {
        record.step("fmi2SetDebugLogging all", fmu().SetDebugLogging(c, fmi2True, 0, nullptr));
        record.step("fmi2SetupExperiment",
                    fmu().SetupExperiment(c, fmi2True, 1e-6, 0.0, fmi2True, 10.0));
        record.step("fmi2EnterInitializationMode", fmu().EnterInitializationMode(c));
        // Value references are given out of order (4, 2, 3), and the values span tiny to large
        // magnitudes.
        setReals(record, c, {4, 2, 3}, {3.0, 1e-7, 123456789.0});
        getReals(record, c, 2);
        record.step("fmi2ExitInitializationMode", fmu().ExitInitializationMode(c));
        stepCompleteIfRefused(record, c);
        // Before each step getData gets a new answer built with std::to_string, which prints six
        // decimals; for k = 0 the answer is "-0.250000,0.333333" and the input set is 1/3.
        for (int k = 0; k < 3; ++k) {
            record.script([k] {
                Script::answer("getData", std::to_string(0.5 * k - 0.25) + "," +
                                              std::to_string(1.0 / 3.0 + k));
            });
            setReals(record, c, {4}, {0.25 * k + 1.0 / 3.0});
            doStep(record, c, 0.5 * k, 0.5);
            getReals(record, c, 5);
        }
        record.step("fmi2Terminate", fmu().Terminate(c));
        fmu().FreeInstance(c);
        // fmi2FreeInstance returns nothing, and this step still flushes the traces, logs and Java
        // calls the free caused.
        record.step("fmi2FreeInstance", 0);
    }

    record.note("a step that Java refuses, then one that throws");
    record.script([] {
        Script::answer("getData", "7,8");
        Script::answer("getLasterror", "step refused by model");
    });
    if (fmi2Component c = instantiate(record, "failing", fmi2False)) {
        record.step("fmi2SetupExperiment",
                    fmu().SetupExperiment(c, fmi2False, 0.0, 1.0, fmi2False, 0.0));
        record.step("fmi2EnterInitializationMode", fmu().EnterInitializationMode(c));
        record.step("fmi2ExitInitializationMode", fmu().ExitInitializationMode(c));
        stepCompleteIfRefused(record, c);
        // The first step of this instance runs with the answers scripted above.
        doStep(record, c, 1.0, 0.125);
        // With doStepModel answering false, the next step shows the refused path.
        record.script([] { Script::answer("doStepModel", "false"); });
        doStep(record, c, 1.125, 0.125);
        getReals(record, c, 2);
        // If the refusal moved the instance out of modelStepComplete, it is moved back so the next
        // step can run.
        stepCompleteIfRefused(record, c);
        record.script([] {
            Script::answer("getLasterror", "");
            // The empty last error comes before the throw, so the third step shows the exception
            // path.
            Script::throwFrom("doStepModel", "division by zero in the model");
        });
        doStep(record, c, 1.125, 0.125);
        fmu().FreeInstance(c);
        record.step("fmi2FreeInstance", 0);
    }

    record.note("a refused experiment set-up and initialisation; two instances at once");
    record.script([] {
        Script::reset();
        Script::answer("doSetupExperiment", "false");
        Script::answer("doInitializeModel", "false");
        Script::answer("getLasterror", "no such experiment");
    });
    // Two instances live at once, only "two" with logging on, so the record shows messages for one
    // name only.
    fmi2Component one = instantiate(record, "one", fmi2False);
    fmi2Component two = instantiate(record, "two", fmi2True);
    if (one != nullptr && two != nullptr) {
        record.step("fmi2SetupExperiment one",
                    fmu().SetupExperiment(one, fmi2False, 0.0, 0.0, fmi2False, 0.0));
        record.step("fmi2EnterInitializationMode two", fmu().EnterInitializationMode(two));
        record.step("fmi2ExitInitializationMode two", fmu().ExitInitializationMode(two));
        stepCompleteIfRefused(record, two);
        setReals(record, two, {4}, {-0.0});
        doStep(record, two, 0.0, 1e-3);
        getReals(record, two, 5);
        // "one" only went through experiment set-up, so this records how SetReal is answered in
        // that state; with zero count the null arrays are never read.
        record.step("fmi2SetReal refused in modelInstantiated",
                    fmu().SetReal(one, nullptr, 0, nullptr));
        fmu().FreeInstance(one);
        record.step("fmi2FreeInstance one", 0);
        fmu().FreeInstance(two);
        record.step("fmi2FreeInstance two", 0);
    }
    return record.text();
}

TEST(CoSimulationRecord, EveryObservableOfWholeRunsIsAsRecorded) {
    const char* dataDir = std::getenv("VTFMU_TEST_DATA");
    ASSERT_NE(dataDir, nullptr) << "VTFMU_TEST_DATA is not set (run the test through CTest)";
    const std::string path =
        std::string(dataDir) + "/cosim_record." + testVariant() + ".txt";
    const std::string actual = runAll();
    // Every instance has been freed by now, so any allocation still counted stays outstanding.
    EXPECT_EQ(countingAllocator().outstanding(), 0u);

    if (const char* update = std::getenv("VTFMU_UPDATE_RECORD"); update && *update == '1') {
        // Binary mode keeps the bytes exactly as produced, line endings included.
        std::ofstream(path, std::ios::binary) << actual;
        GTEST_SKIP() << "record written to " << path;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no expected record at " << path;
    std::stringstream expected;
    expected << file.rdbuf();
    // Line by line, so that a difference names the first line that moved.
    std::istringstream want(expected.str());
    std::istringstream got(actual);
    std::string wantLine;
    std::string gotLine;
    // Reads both records in step until both end; a side that ends first compares as "(end of
    // record)", so missing or extra lines are reported at their line number.
    for (int line = 1;; ++line) {
        const bool moreWanted = static_cast<bool>(std::getline(want, wantLine));
        const bool moreGot = static_cast<bool>(std::getline(got, gotLine));
        if (!moreWanted && !moreGot) break;
        ASSERT_EQ(moreGot ? gotLine : "(end of record)", moreWanted ? wantLine : "(end of record)")
            << "first difference at line " << line << " of " << path;
    }
}

}  // namespace
