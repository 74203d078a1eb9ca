// vtfmu-run with Faulty, a plain C FMU that misbehaves on request: whatever
// the FMU does to its process (a crash, an abort, exit(), a kill, a step
// that never returns, hostile log text), and whatever signal reaches the
// runner, the run ends with one line saying what happened and in which
// call, an exit code of its own, the rows so far in the output file and no
// unpacked FMU left in the temporary folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "csv_file.h"
#include "process.h"

using namespace vt::tools_test;

namespace {

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::string signalName(int number) {
    switch (number) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        default: return std::to_string(number);
    }
}

std::size_t errorLines(const std::string& err) {
    std::size_t n = 0;
    for (const std::string& line : splitLines(err)) n += line.rfind("vtfmu-run: error: ", 0) == 0;
    return n;
}

class RunnerContainment : public testing::Test {
protected:
    void SetUp() override {
        runner_ = requiredEnvironment("VTFMU_RUN");
        fmu_ = requiredEnvironment("VTFMU_FAULTY_FMU");
        mkdir(tmp().c_str(), 0700);
    }

    // The runner's arguments for Faulty doing `fault` from t = 1.25 on,
    // steps of 0.25, rows to out.csv.
    std::vector<std::string> args(int fault, std::vector<std::string> more = {}) const {
        std::vector<std::string> a{runner_, fmu_, "--start-value", "fault=" + std::to_string(fault),
                                   "--start-value", "faultTime=1.25", "-o", csv()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    Result runner(const std::vector<std::string>& argv) { return run(argv, dir_.path(), {"TMPDIR=" + tmp()}); }

    // Nothing of the unpacked FMU may stay behind, however the run ended.
    void expectCleanEnd(const Result& r) {
        EXPECT_TRUE(entriesOf(tmp()).empty()) << "left in TMPDIR: " << entriesOf(tmp()).front() << "\n" << r.err;
        EXPECT_EQ(errorLines(r.err), 1u) << r.err;
    }

    // Rows 0, 0.25, ..., 1.25: the step from 1.25 is the one that failed.
    void expectRowsUpToTheFault() {
        const Csv rows = readCsv(csv());
        ASSERT_EQ(rows.rows.size(), 6u);
        EXPECT_EQ(rows.rows.back()[0], 1.25);
    }

    std::string tmp() const { return dir_ / "tmp"; }
    std::string csv() const { return dir_ / "out.csv"; }

    std::string runner_;
    std::string fmu_;
    TempDir dir_;
};

struct Misdeed {
    const char* label;
    std::vector<std::string> startValues;
    int exitCode;
    const char* line;  // the whole last line of stderr, after "vtfmu-run: error: "
};

const Misdeed kMisdeeds[] = {
    {"segfault", {"fault=1"}, 12, "the FMU crashed with SIGSEGV in fmi2DoStep at t = 1.25"},
    {"abort", {"fault=2"}, 12, "the FMU crashed with SIGABRT in fmi2DoStep at t = 1.25"},
    {"bus_error", {"fault=3"}, 12, "the FMU crashed with SIGBUS in fmi2DoStep at t = 1.25"},
    {"exit_0", {"fault=4"}, 13, "the FMU ended the process with exit status 0 in fmi2DoStep at t = 1.25"},
    {"exit_3", {"fault=4", "exitStatus=3"}, 13, "the FMU ended the process with exit status 3 in fmi2DoStep at t = 1.25"},
    {"kill_itself", {"fault=5"}, 12, "the FMU's process was ended by SIGKILL in fmi2DoStep at t = 1.25"},
};

void PrintTo(const Misdeed& m, std::ostream* os) { *os << m.label; }

class RunnerContainsMisdeed : public RunnerContainment, public testing::WithParamInterface<Misdeed> {};

TEST_P(RunnerContainsMisdeed, WithItsExitCodeRowsKeptAndNoFilesLeft) {
    const Misdeed& m = GetParam();
    std::vector<std::string> a{runner_, fmu_, "--start-value", "faultTime=1.25", "-o", csv()};
    for (const std::string& v : m.startValues) a.insert(a.end(), {"--start-value", v});
    const Result r = runner(a);
    EXPECT_EQ(r.exitCode, m.exitCode) << r.err;
    EXPECT_EQ(r.lastErrorLine(), std::string("vtfmu-run: error: ") + m.line + "; 6 rows kept in " + csv()) << r.err;
    expectRowsUpToTheFault();
    expectCleanEnd(r);
}

INSTANTIATE_TEST_SUITE_P(Faulty, RunnerContainsMisdeed, testing::ValuesIn(kMisdeeds),
                         [](const testing::TestParamInfo<Misdeed>& p) { return std::string(p.param.label); });

// A Java model that ends the process: in the runner's own VM (--jvm) its
// exit hook says it was Java; in the VM the FMU starts itself it is an exit
// like any other.
TEST_F(RunnerContainment, JavaExitAndHaltAreReportedWithTheirStatus) {
    struct Case {
        const char* how;
        bool runnersVm;
        const char* line;
    };
    const Case cases[] = {
        {"how=1", true, "the FMU's Java code ended the process (System.exit or Runtime.halt with status 3)"},
        {"how=2", true, "the FMU's Java code ended the process (System.exit or Runtime.halt with status 3)"},
        {"how=1", false, "the FMU ended the process with exit status 3"},
        {"how=2", false, "the FMU ended the process with exit status 3"},
    };
    const std::string quitter = requiredEnvironment("VTFMU_QUITTER_FMU");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.runnersVm ? " in the runner's VM" : " in the FMU's own VM"));
        std::vector<std::string> a{runner_, quitter, "--start-value", c.how, "--start-value", "status=3", "-o", csv()};
        if (c.runnersVm) a.push_back("--jvm-option=-Xcheck:jni");
        const Result r = runner(a);
        EXPECT_EQ(r.exitCode, 13) << r.err;
        EXPECT_EQ(r.lastErrorLine(), std::string("vtfmu-run: error: ") + c.line + " in fmi2DoStep at t = 1.25; 6 rows kept in " + csv())
            << r.err;
        expectRowsUpToTheFault();
        expectCleanEnd(r);
    }
}

// Rows wait in memory the supervisor shares, and reach the file when that
// fills: a crash after many of them leaves each row exactly once.
TEST_F(RunnerContainment, ManyRowsBeforeACrashAreKeptExactlyOnce) {
    const Result r = runner({runner_, fmu_, "--start-value", "fault=1", "--start-value", "faultTime=50", "--step",
                             "0.001", "--stop", "100", "-o", csv()});
    EXPECT_EQ(r.exitCode, 12) << r.err;
    EXPECT_NE(r.lastErrorLine().find("; 50001 rows kept in "), std::string::npos) << r.err;
    const Csv rows = readCsv(csv());
    ASSERT_EQ(rows.rows.size(), 50001u);
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        ASSERT_NEAR(rows.rows[i][0], 0.001 * static_cast<double>(i), 1e-9) << "row " << i;
        ASSERT_EQ(rows.rows[i][1], rows.rows[i][0]) << "row " << i;  // y is the time reached
    }
    expectCleanEnd(r);
}

// Waits until the run has written `rows` rows (header aside).
bool rowsWritten(const std::string& csv, std::size_t rows) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < guard) {
        if (splitLines(readFile(csv)).size() >= rows + 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A step that never returns: the first stop signal cannot end it, a second
// one of any kind ends the run at once.
TEST_F(RunnerContainment, SecondStopSignalEndsAStepThatNeverReturns) {
    const std::pair<int, int> pairs[] = {
        {SIGINT, SIGINT}, {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}, {SIGHUP, SIGINT}, {SIGQUIT, SIGQUIT}};
    for (const auto& [first, second] : pairs) {
        const std::string named = "(" + std::string(strsignal(first)) + ", then " + strsignal(second) + ")";
        SCOPED_TRACE(named);
        std::remove(csv().c_str());
        Child run(args(6), dir_.path(), {"TMPDIR=" + tmp()});
        ASSERT_TRUE(run.waitForStderr("blocking from now on"));
        run.signal(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(run.waitForStderr("vtfmu-run: error:", std::chrono::seconds(0)));
        run.signal(second);
        const Result r = run.wait(std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_EQ(r.lastErrorLine(), "vtfmu-run: error: stopped at once by a second stop signal (" + signalName(first) +
                                         ", then " + signalName(second) + ") in fmi2DoStep at t = 1.25; 6 rows kept in " +
                                         csv())
            << r.err;
        expectRowsUpToTheFault();
        expectCleanEnd(r);
    }
}

// Any other signal that ends a process ends the run at once, through the
// supervisor: the unpacked FMU is removed, the rows stay.
TEST_F(RunnerContainment, OtherEndingSignalsEndTheRunCleanly) {
    Child run(args(6), dir_.path(), {"TMPDIR=" + tmp()});
    ASSERT_TRUE(run.waitForStderr("blocking from now on"));
    run.signal(SIGUSR1);
    const Result r = run.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 128 + SIGUSR1) << r.err;
    EXPECT_EQ(r.lastErrorLine(), "vtfmu-run: error: ended at once by SIGUSR1 in fmi2DoStep at t = 1.25; 6 rows kept in " +
                                     csv())
        << r.err;
    expectRowsUpToTheFault();
    expectCleanEnd(r);
}

// Nothing can handle a SIGKILL of vtfmu-run itself; the FMU's process goes
// with it, and the unpacked FMU is removed all the same.
TEST_F(RunnerContainment, KillingTheRunnerLeavesNoUnpackedFmu) {
    Child run(args(6), dir_.path(), {"TMPDIR=" + tmp()});
    ASSERT_TRUE(run.waitForStderr("blocking from now on"));
    EXPECT_EQ(entriesOf(tmp()).size(), 1u);
    run.signal(SIGKILL);
    const Result r = run.wait(std::chrono::seconds(30));
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!entriesOf(tmp()).empty() && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(entriesOf(tmp()).empty());
}

// SIGTERM, SIGHUP and SIGQUIT stop the run between steps as a first Ctrl+C
// does: instances freed, the summary, the rows so far.
TEST_F(RunnerContainment, EachStopSignalStopsBetweenSteps) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(number);
        std::remove(csv().c_str());
        Child run(args(8, {"--stop", "1000"}), dir_.path(), {"TMPDIR=" + tmp()});
        ASSERT_TRUE(rowsWritten(csv(), 3));
        run.signal(number);
        const Result r = run.wait(std::chrono::seconds(30));
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_EQ(r.lastErrorLine().rfind("vtfmu-run: error: interrupted at t = ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" of 4000 steps from t = 0 to "), std::string::npos) << r.err;  // the summary
        const Csv rows = readCsv(csv());
        EXPECT_GE(rows.rows.size(), 3u);
        expectCleanEnd(r);
    }
}

TEST_F(RunnerContainment, TimeoutStopsBetweenStepsWhenItCan) {
    const Result r = runner(args(8, {"--stop", "1000", "--timeout", "0.5"}));
    EXPECT_EQ(r.exitCode, 14) << r.err;
    EXPECT_EQ(r.lastErrorLine().rfind("vtfmu-run: error: --timeout 0.5 s expired at t = ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" of 4000 steps from t = 0 to "), std::string::npos) << r.err;
    EXPECT_GE(readCsv(csv()).rows.size(), 2u);
    expectCleanEnd(r);
}

TEST_F(RunnerContainment, TimeoutEndsAStepThatNeverReturns) {
    const auto begun = std::chrono::steady_clock::now();
    const Result r = runner(args(6, {"--timeout", "1"}));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    EXPECT_EQ(r.exitCode, 14) << r.err;
    EXPECT_EQ(r.lastErrorLine(), "vtfmu-run: error: --timeout 1 s expired, and the run did not stop within 2 s; "
                                 "ended in fmi2DoStep at t = 1.25; 6 rows kept in " + csv())
        << r.err;
    EXPECT_LT(took, 20.0);
    expectRowsUpToTheFault();
    expectCleanEnd(r);
}

// Log text is shown, never obeyed: a %n format is not applied, control
// characters and stray bytes arrive as escapes.
TEST_F(RunnerContainment, HostileLogTextIsNeitherAFormatNorATerminalCommand) {
    const Result r = runner({runner_, fmu_, "--start-value", "fault=7", "--stop", "0.5", "-o", csv()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("inst1 [Warning] logAll: counted%n \\x1b]0;owned\\x07\\x1b[2J [format not applied: it "
                         "contains %n]"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("inst1 [Warning] logAll: text \\x1b[31mred\\u009b\\xff end"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    // The status once: no "[Warning] warning: Warning: ...".
    EXPECT_NE(r.err.find("inst1 [Warning] said 3 times\n"), std::string::npos) << r.err;
    const Result info = runner({runner_, "info", fmu_});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("hostile text\\u009b2J"), std::string::npos) << info.out;
}

// A step that answers fmi2Warning without a message is shown too: the first
// few, then a count.
TEST_F(RunnerContainment, WarningsWithoutMessageAreShownThenCounted) {
    const Result r = runner({runner_, fmu_, "--start-value", "fault=9", "--stop", "2", "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("vtfmu-run: inst1: fmi2DoStep answered fmi2Warning at t = 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("at t = 1 (further warnings of this call are counted, not shown)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("at t = 1.25"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vtfmu-run: inst1: fmi2DoStep answered fmi2Warning 8 times in all\n"), std::string::npos) << r.err;
}

}  // namespace
