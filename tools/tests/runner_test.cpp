// vtfmu-run against the demo FMU, as a user runs it: the results against
// the closed-form solution of the damped oscillator, instances side by side,
// the trace channel, and one table of bad inputs with their exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "csv_file.h"
#include "fmu_archive.h"
#include "platform/debug_channel.h"
#include "process.h"

using namespace vt::tools_test;
namespace fs = std::filesystem;

namespace {

// Absolute error allowed against the closed form, on an oscillation of
// amplitude about 1 over 10 s. The demo integrates with RK4 in substeps of
// at most 1 ms (about 1e-12 off here); 1e-8 leaves room for another sound
// integrator setting, while an input applied one step early or late (about
// 1e-2) or a wrong parameter fails by orders of magnitude.
constexpr double kTolerance = 1e-8;

// Damped oscillator parameters and initial state; the defaults (w = sqrt(4/1) = 2, zeta =
// 0.4/(2*sqrt(4*1)) = 0.1, underdamped) only last until readStartValues overwrites them from the
// FMU.
struct Msd {
    double mass = 1, stiffness = 4, damping = 0.4, x0 = 1, v0 = 0;
};

// Position and velocity at one instant, as compared against columns 1 and 2 of each CSV row.
struct State {
    double x, v;
};

// m x'' + c x' + k x = F from (x0, v0) at time 0, for constant F.
State exact(const Msd& p, double force, State from, double t) {
    // Shifting by the equilibrium xe = F/k turns the forced equation into a free one in y = x -
    // xe; for example F = 2.5, k = 4 gives xe = 0.625, so a start at x = 1 is y0 = 0.375.
    const double xe = force / p.stiffness;
    const double y0 = from.x - xe, v0 = from.v;
    // Natural frequency w and damping ratio zeta choose the branch below; with the defaults w = 2
    // and zeta = 0.1.
    const double w = std::sqrt(p.stiffness / p.mass);
    const double zeta = p.damping / (2 * std::sqrt(p.stiffness * p.mass));
    // A band around zeta = 1 instead of an exact test, since near 1 the other branches divide by
    // wd or by r1 - r2, both close to zero.
    if (std::fabs(zeta - 1) < 1e-9) {
        const double a = y0, b = v0 + w * y0, e = std::exp(-w * t);
        // Velocity is the derivative of (a + b t) e^(-w t), that is b e - w (a + b t) e; b = v0 +
        // w y0 makes it equal v0 at t = 0.
        return {xe + (a + b * t) * e, (b - w * (a + b * t)) * e};
    }
    if (zeta < 1) {
        // Underdamped case: with the defaults wd = 2*sqrt(0.99), about 1.99, and decay rate s =
        // 0.2.
        const double wd = w * std::sqrt(1 - zeta * zeta), s = zeta * w;
        // b follows from the velocity at t = 0 being wd b - s a = v0, so b = (v0 + s y0)/wd.
        const double a = y0, b = (v0 + s * y0) / wd, e = std::exp(-s * t);
        const double c = std::cos(wd * t), sn = std::sin(wd * t);
        return {xe + e * (a * c + b * sn), e * ((wd * b - s * a) * c - (s * b + wd * a) * sn)};
    }
    // Overdamped case: two distinct negative real roots r1 > r2 of m r^2 + c r + k = 0.
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w * (zeta - root), r2 = -w * (zeta + root);
    // c1 and c2 solve c1 + c2 = y0 and c1 r1 + c2 r2 = v0, matching position and velocity at t =
    // 0.
    const double c1 = (v0 - r2 * y0) / (r1 - r2), c2 = y0 - c1;
    return {xe + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t), c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t)};
}

// The parameters and initial state as the FMU declares them: the start values
// of its modelDescription.xml.
Msd readStartValues(const std::string& xml) {
    // Fields not found in the XML keep their Msd defaults, and the check after the loop reports
    // them.
    Msd p;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    // Each wanted name points at the field it fills; found names are erased, so a repeated
    // ScalarVariable of the same name is skipped and whatever remains at the end is missing.
    std::map<std::string, double*> wanted{{"mass", &p.mass},    {"stiffness", &p.stiffness},
                                          {"damping", &p.damping}, {"position", &p.x0},
                                          {"velocity", &p.v0}};
    for (pugi::xml_node sv : doc.child("fmiModelDescription").child("ModelVariables").children("ScalarVariable")) {
        auto it = wanted.find(sv.attribute("name").value());
        if (it == wanted.end()) continue;
        // EXPECT rather than ASSERT, so parsing goes on; a missing start attribute reads as 0
        // through as_double.
        EXPECT_TRUE(sv.child("Real").attribute("start")) << it->first << " without start";
        *it->second = sv.child("Real").attribute("start").as_double();
        wanted.erase(it);
    }
    // The streamed message is only evaluated when the check fails, so begin() is only taken on a
    // non-empty map.
    EXPECT_TRUE(wanted.empty()) << "the demo FMU lacks " << wanted.begin()->first;
    return p;
}

// The largest deviation of position and velocity from `expected(t)`.
double worstError(const Csv& csv, const std::function<State(double)>& expected) {
    // Starts at 0, so a CSV without rows yields 0 and passes any tolerance; callers check row
    // counts separately.
    double worst = 0;
    for (const auto& row : csv.rows) {
        const State s = expected(row[0]);
        // Column 0 is time, 1 position, 2 velocity, in the order of the runner's CSV header.
        worst = std::max({worst, std::fabs(row[1] - s.x), std::fabs(row[2] - s.v)});
    }
    return worst;
}

// Row by row, the very same doubles.
void expectSameRows(const Csv& actual, const Csv& expected) {
    // ASSERT inside a void helper ends only this helper; the rows are compared with exact double
    // equality, no tolerance.
    ASSERT_EQ(actual.rows.size(), expected.rows.size());
    for (std::size_t i = 0; i < actual.rows.size(); ++i)
        ASSERT_EQ(actual.rows[i], expected.rows[i]) << "row " << i << " (t = " << expected.rows[i][0] << ")";
}

// Per-test fixture: SetUp reads the runner and the demo FMU from the environment and loads the
// FMU's entries and start values, runner() starts vtfmu-run and checks every run, and reference()
// produces the standalone model's rows for comparison; every file lands in a fresh temporary
// folder dir_.
class RunnerDemo : public testing::Test {
protected:
    // Each test gets a fresh TempDir, so files such as out.csv or the unpacked reference never
    // carry over between tests.
    void SetUp() override {
        runner_ = requiredEnvironment("VTFMU_RUN");
        fmu_ = requiredEnvironment("VTFMU_DEMO_FMU");
        // Map of archive entry name to its bytes; tests copy and edit it to build broken FMUs.
        entries_ = readArchive(fmu_);
        ASSERT_TRUE(entries_.count("modelDescription.xml")) << "demo FMU without modelDescription.xml";
        msd_ = readStartValues(entries_["modelDescription.xml"]);
        // A private TMPDIR inside dir_, so any file the runner extracts and leaves behind shows up
        // in checkRun.
        tmp_ = dir_ / "tmp";
        fs::create_directory(tmp_);
    }

    // Every run: -Xcheck:jni, its own TMPDIR, and afterwards the checks that
    // hold for every run whatever its outcome.
    Result runner(std::vector<std::string> args) {
        // -Xcheck:jni goes before the test's arguments, so the FMU's Java calls are checked by the
        // JVM on every run made through this helper.
        std::vector<std::string> argv{runner_, "--jvm-option=-Xcheck:jni"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Runs in dir_ with TMPDIR pointing at tmp_, the folder checkRun expects to find empty.
        Result r = run(argv, dir_.path(), {"TMPDIR=" + tmp_});
        checkRun(r);
        return r;
    }

    // Called after every run, including those a test starts itself as a Child, so JNI complaints
    // and leftovers fail the test whatever the exit code.
    void checkRun(const Result& r) {
        // JNI checker complaints fail the test here and, echoed, through CTest.
        static const std::regex jniComplaint(
            "WARNING in native method|WARNING: JNI local refs|FATAL ERROR in native method|Warning: [A-Z0-9]+ handler modified");
        for (const std::string& line : splitLines(r.err)) {
            if (std::regex_search(line, jniComplaint)) {
                std::cout << line << '\n';
                ADD_FAILURE() << "JNI check: " << line;
            }
        }
        // tmp_ is shared by all runs of a test, so any leftover from an earlier run also fails
        // each later check.
        for (const auto& entry : fs::directory_iterator(tmp_))
            ADD_FAILURE() << "left behind: " << entry.path() << " after " << r.err;
    }

    // Joins a file name onto the test's temporary folder, returned as a string for use in
    // arguments.
    std::string path(const std::string& name) const { return dir_ / name; }

    // The demo's own standalone program (in the FMU's jar) for this force:
    // what a co-simulation through the FMU must reproduce exactly.
    Csv reference(double force, const std::string& stop, const std::string& step) {
        // Unpacked once per test; a second call, as in TwoInstancesInOneProcessStayIndependent,
        // reuses the folder.
        const std::string folder = dir_ / "reference";
        if (!fs::exists(folder)) unpackArchive(entries_, folder);
        std::string jar;
        // Every entry under resources/ ending in .jar joins a colon-separated class path; size > 4
        // keeps compare within the name.
        for (const auto& [name, data] : entries_)
            if (name.rfind("resources/", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0)
                jar += (jar.empty() ? "" : ":") + folder + "/" + name;
        std::ostringstream parameters;
        // 17 significant digits make every double round-trip exactly, which the bit-for-bit
        // comparison with the FMU's rows relies on.
        parameters.precision(17);
        parameters << "mass=" << msd_.mass << "\nstiffness=" << msd_.stiffness << "\ndamping=" << msd_.damping
                   << "\nx0=" << msd_.x0 << "\nv0=" << msd_.v0 << "\n";
        writeFile(path("msd.properties"), parameters.str());
        // The standalone program takes the properties file, start time 0, stop, step and the
        // constant force, and writes its CSV to stdout.
        const Result r = run({requiredEnvironment("VTFMU_JAVA"), "-cp", jar, "com.veltra.vovazadivu.demo.Reference",
                              path("msd.properties"), "0", stop, step, std::to_string(force)},
                             dir_.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // Stored and read back with readCsv so both sides of expectSameRows are parsed the same
        // way.
        writeFile(path("reference.csv"), r.out);
        return readCsv(path("reference.csv"));
    }

    // Path of the vtfmu-run binary from VTFMU_RUN.
    std::string runner_;
    std::string fmu_;
    // The demo FMU's entries, name to contents, as read in SetUp.
    std::map<std::string, std::string> entries_;
    // Start values of the demo FMU, the baseline each test modifies.
    Msd msd_;
    TempDir dir_;
    std::string tmp_;
};

// Checks the runner's CSV against the closed form at zero and at constant non-zero force.
TEST_F(RunnerDemo, FollowsTheClosedFormSolution) {
    for (const double force : {0.0, 2.5}) {
        SCOPED_TRACE("force " + std::to_string(force));
        // 10 s in steps of 0.01 gives 1000 steps and 1001 rows, counting the row at t = 0.
        std::vector<std::string> args{fmu_, "--start", "0", "--stop", "10", "--step", "0.01", "-o", path("out.csv")};
        if (force != 0) args.push_back("--input=force=" + std::to_string(force));  // 0 is force's start value
        const Result r = runner(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Csv csv = readCsv(path("out.csv"));
        EXPECT_EQ(csv.header, (std::vector<std::string>{"time", "position", "velocity"}));
        ASSERT_EQ(csv.rows.size(), 1001u);
        // Exact equality demands times computed as k*step, not by summing 0.01 a thousand times,
        // which drifts.
        for (std::size_t k = 0; k < csv.rows.size(); ++k) ASSERT_EQ(csv.rows[k][0], static_cast<double>(k) * 0.01) << "row " << k;
        const double error = worstError(csv, [&](double t) { return exact(msd_, force, {msd_.x0, msd_.v0}, t); });
        EXPECT_LT(error, kTolerance);
        // Property names use force*10 as an integer: 0 gives ..._0 and 2.5 gives ..._25.
        RecordProperty("worst_error_force_" + std::to_string(static_cast<int>(force * 10)), std::to_string(error));
    }
}

TEST_F(RunnerDemo, TwoInstancesInOneProcessStayIndependent) {
    // inst1 takes the value for all; the value for inst2 beats it, whichever
    // comes first on the command line.
    const Csv firstAlone = reference(-1, "10", "0.01");
    const Csv secondAlone = reference(3, "10", "0.01");
    // Both orders of the same two inputs; a prefixed input must win either way.
    for (const auto& order : {std::vector<std::string>{"inst2:force=3", "force=-1"},
                              std::vector<std::string>{"force=-1", "inst2:force=3"}}) {
        SCOPED_TRACE(order[0] + " first");
        const Result r = runner({fmu_, "--stop", "10", "--step", "0.01", "--instances", "2", "--input", order[0],
                                 "--input", order[1], "-o", path("pair.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // With two instances, -o pair.csv is written as pair-inst1.csv and pair-inst2.csv.
        const Csv first = readCsv(path("pair-inst1.csv"));
        const Csv second = readCsv(path("pair-inst2.csv"));
        ASSERT_EQ(first.rows.size(), 1001u);
        ASSERT_EQ(second.rows.size(), 1001u);
        EXPECT_LT(worstError(first, [&](double t) { return exact(msd_, -1, {msd_.x0, msd_.v0}, t); }), kTolerance);
        EXPECT_LT(worstError(second, [&](double t) { return exact(msd_, 3, {msd_.x0, msd_.v0}, t); }), kTolerance);
        // Side by side changes nothing at all: each equals its model run alone.
        expectSameRows(first, firstAlone);
        expectSameRows(second, secondAlone);
    }
}

TEST_F(RunnerDemo, ReproducesTheStandaloneModelExactly) {
    // Uneven on purpose: the last step is shortened to land on 1.
    const Result r = runner({fmu_, "--stop", "1", "--step", "0.3", "--input", "force=2.5", "-o", path("uneven.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Same stop and step given to the standalone program, so row times and values must match
    // exactly.
    expectSameRows(readCsv(path("uneven.csv")), reference(2.5, "1", "0.3"));
}

TEST_F(RunnerDemo, InputFileJumpTakesEffectAtItsTime) {
    // A repeated time is a jump: force is 0 until t = 1 and 2.5 from t = 1 on.
    writeFile(path("force.csv"), "time,force\n0,0\n1,0\n1,2.5\n10,2.5\n");
    for (const char* mode : {"linear", "hold"}) {
        SCOPED_TRACE(mode);
        const Result r = runner({fmu_, "--stop", "4", "--step", "0.01", "--input-file", path("force.csv"),
                                 "--interpolation", mode, "-o", path("jump.csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // State at t = 1 under zero force becomes the starting state of the forced segment, whose
        // time restarts at 0.
        const State atJump = exact(msd_, 0, {msd_.x0, msd_.v0}, 1.0);
        const double error = worstError(readCsv(path("jump.csv")), [&](double t) {
            // The row at exactly t = 1 is expected to show the unforced solution, the state at the
            // moment of the jump.
            return t <= 1.0 ? exact(msd_, 0, {msd_.x0, msd_.v0}, t) : exact(msd_, 2.5, atJump, t - 1.0);
        });
        EXPECT_LT(error, kTolerance);
    }
}

// Parameters and output start values through the library to the Java model:
// the run must follow the closed form for the values set, per instance.
TEST_F(RunnerDemo, StartValuesAndParametersReachTheModel) {
    // Start values without a prefix go to both instances and inst2: ones override for inst2 only;
    // so inst1 has position -0.5, velocity 2, mass 2.5, stiffness 9, and inst2 the same with
    // damping 3 and position 0.25.
    const Result r = runner({fmu_, "--stop", "5", "--step", "0.01", "--instances", "2", "--input", "force=1",
                             "--start-value", "position=-0.5", "--start-value", "velocity=2", "--start-value",
                             "mass=2.5", "--start-value", "stiffness=9", "--start-value", "inst2:damping=3",
                             "--start-value", "inst2:position=0.25", "-o", path("set.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Msd first = msd_;
    first.mass = 2.5;
    first.stiffness = 9;
    Msd second = first;
    second.damping = 3;
    const Csv one = readCsv(path("set-inst1.csv"));
    const Csv two = readCsv(path("set-inst2.csv"));
    // 5 s in steps of 0.01 gives 500 steps and 501 rows.
    ASSERT_EQ(one.rows.size(), 501u);
    // The first row must be exactly the start values set, before any step.
    EXPECT_EQ(one.rows[0], (std::vector<double>{0, -0.5, 2}));
    EXPECT_EQ(two.rows[0], (std::vector<double>{0, 0.25, 2}));
    EXPECT_LT(worstError(one, [&](double t) { return exact(first, 1, {-0.5, 2}, t); }), kTolerance);
    EXPECT_LT(worstError(two, [&](double t) { return exact(second, 1, {0.25, 2}, t); }), kTolerance);
}

TEST_F(RunnerDemo, RefusesStartValuesItCannotSet) {
    // Each case pairs a --start-value argument with the text its one error line must contain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"force=1", "--start-value force=1: \"force\" is an input; set it with --input"},
        {"position_copy=1",
         "--start-value position_copy=1: \"position_copy\" is a local variable the model computes "
         "(initial=\"calculated\"); it takes no start value"},
        {"mas=2", "--start-value mas=2: the model has no variable \"mas\""},
        {"mass=heavy", "--start-value mass=heavy: \"heavy\" is not a finite number"},
        {"inst3:mass=2", "there is no instance inst3"},
    };
    for (const auto& [arg, message] : cases) {
        SCOPED_TRACE(arg);
        const Result r = runner({fmu_, "--stop", "0.1", "--start-value", arg});
        EXPECT_NE(r.exitCode, 0);
        // The non-number and the unknown instance are refused with exit code 2 together with the
        // other argument errors; the variable-kind errors exit with 6.
        EXPECT_EQ(r.exitCode, arg == "mass=heavy" || arg == "inst3:mass=2" ? 2 : 6);
        const auto lines = splitLines(r.err);
        // Exactly one stderr line: the reason and nothing else.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
    }
    // A model that refuses the value says why, through the library's log.
    const Result zero = runner({fmu_, "--stop", "0.1", "--start-value", "mass=0"});
    EXPECT_EQ(zero.exitCode, 9) << zero.err;
    EXPECT_NE(zero.err.find("mass = 0.0 must be positive"), std::string::npos) << zero.err;
}

TEST_F(RunnerDemo, ShortRunFromFolderPrintsTableAndDrawsPlot) {
    // The runner accepts an unpacked folder as well as an archive; this one has a space in its
    // name.
    const std::string folder = path("unpacked model");  // a space: the resource URI must encode it
    unpackArchive(entries_, folder);
    const Result r = runner({folder, "--stop", "0.1", "--step", "0.01", "--plot", path("plot.svg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = splitLines(r.out);
    // 0.1 s in steps of 0.01 is 10 steps, 11 rows, plus a header line.
    ASSERT_EQ(lines.size(), 12u) << r.out;  // header and rows for t = 0, 0.01, ..., 0.1
    EXPECT_NE(lines[0].find("time"), std::string::npos);
    EXPECT_NE(lines[0].find("position"), std::string::npos);
    EXPECT_NE(lines[0].find("velocity"), std::string::npos);
    // The table pads columns with spaces; after them, the last row's time must start with 0.1.
    EXPECT_EQ(lines[11].substr(lines[11].find_first_not_of(' '), 3), "0.1");

    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_file(path("plot.svg").c_str()));
    const pugi::xml_node root = svg.child("svg");
    ASSERT_TRUE(root);
    // One polyline per output: position and velocity.
    EXPECT_EQ(root.select_nodes("//polyline").size(), 2u);
    std::string texts;
    // Each text element's content is followed by '|', so "|name|" matches a whole label between
    // two texts, not part of a longer one.
    for (const auto& t : root.select_nodes("//text")) texts += std::string(t.node().child_value()) + "|";
    EXPECT_NE(texts.find("|position|"), std::string::npos) << texts;
    EXPECT_NE(texts.find("|velocity|"), std::string::npos) << texts;
    EXPECT_NE(texts.find("|time [s]|"), std::string::npos) << texts;
}

TEST_F(RunnerDemo, TraceOptionShowsTheLibraryTraceAndChangesNoResult) {
    const Result quiet = runner({fmu_, "--stop", "1", "--step", "0.1", "-o", path("quiet.csv")});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    const Result traced = runner({fmu_, "--stop", "1", "--step", "0.1", "-o", path("traced.csv"), "--trace"});
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    // The output files must be byte-identical with and without --trace.
    EXPECT_EQ(readFile(path("quiet.csv")), readFile(path("traced.csv")));
    EXPECT_EQ(quiet.err.find("[trace]"), std::string::npos);
    // Each entry line: time stamp, function, and the instance called, whose
    // echo by the library is folded into it.
    const std::string stamp = "\\[trace\\] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";
    for (const char* call : {"fmi2Instantiate", "fmi2DoStep", "fmi2FreeInstance"})
        EXPECT_TRUE(std::regex_search(traced.err, std::regex(stamp + call + " inst1\n"))) << call;
    // The library's echo of the instantiation, the braced value of the FMU, must be the very next
    // line after fmi2Instantiate inst1.
    EXPECT_TRUE(std::regex_search(traced.err, std::regex(stamp + "fmi2Instantiate inst1\n" + stamp +
                                                         "\\{BA0A9140-44D0-41C3-AAA7-C152C647039F\\}\n")))
        << traced.err;
    // fmi2GetVersion is called before any instance exists, so its line ends with the function
    // name.
    EXPECT_TRUE(std::regex_search(traced.err, std::regex(stamp + "fmi2GetVersion\n")));  // no instance yet
}

// With no viewer, lines go to a socket nobody reads (or to none): the run
// is unaffected. A stale socket file, the worst case for the sender, is
// left at the library's path for the run.
TEST_F(RunnerDemo, CompletesWithNoViewerListening) {
    // The library's trace socket path; its parent folder may not exist yet.
    const std::string socketPath = vt::platform::traceSocketPath();
    const std::string folder = socketPath.substr(0, socketPath.rfind('/'));
    // The result is ignored: an existing folder is fine.
    mkdir(folder.c_str(), 0700);
    const int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A successful connect means a viewer is bound and reading; the test skips instead of
    // disturbing it.
    if (connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        close(probe);
        GTEST_SKIP() << "a trace viewer is listening on " << socketPath;
    }
    close(probe);
    // Removes any old file, then binds a new datagram socket there and closes it without
    // unlinking, leaving a socket file nobody reads.
    unlink(socketPath.c_str());
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    const bool madeStale = bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(stale);

    const Result r = runner({fmu_, "--stop", "10", "--step", "0.01", "-o", path("alone.csv")});
    // The stale file is removed only if this test created it, and before the assertions so a
    // failure does not leave it behind.
    if (madeStale) unlink(socketPath.c_str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_LT(worstError(readCsv(path("alone.csv")), [&](double t) { return exact(msd_, 0, {msd_.x0, msd_.v0}, t); }),
              kTolerance);
}

TEST_F(RunnerDemo, ViewerReceivesTheTraceOfARunWhileItListens) {
    // The trace viewer with a 120 s timeout, so it ends on its own if the test never signals it.
    Child viewer({requiredEnvironment("VTFMU_TRACE"), "--timeout", "120"}, dir_.path());
    ASSERT_TRUE(viewer.waitForStderr("vtfmu-trace:"));
    // Zero wait: "already listening" must already be on stderr by the time the first line came,
    // meaning another viewer holds the socket.
    if (viewer.waitForStderr("already listening", std::chrono::seconds(0))) GTEST_SKIP() << "another viewer is running";
    ASSERT_TRUE(viewer.waitForStderr("listening on"));

    // Started as a Child with the same options runner() adds, then checked with checkRun by hand.
    Child run({runner_, "--jvm-option=-Xcheck:jni", fmu_, "--stop", "0.05", "--step", "0.01", "-o", path("seen.csv")},
              dir_.path(), {"TMPDIR=" + tmp_});
    const Result r = run.wait();
    checkRun(r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // SIGTERM is the viewer's normal end here, expected to give exit code 0.
    viewer.signal(SIGTERM);
    const Result v = viewer.wait();
    EXPECT_EQ(v.exitCode, 0) << v.err;

    // Lines of a burst beyond the socket's queue may be dropped by design;
    // these open bursts that start on an empty queue.
    // The FMU runs in a child of the runner's process; its lines are those
    // of the process that names this run's own temporary folder.
    std::string pidField;
    // The first line that mentions tmp_ belongs to this run's FMU process; its second field is
    // that process's pid.
    for (const std::string& line : splitLines(v.out)) {
        if (line.find(tmp_) == std::string::npos) continue;
        std::istringstream fields(line);
        std::string clock, pid;
        fields >> clock >> pid;
        // The pid padded with one space before and two after, as the viewer lays out its columns,
        // so it matches only that column and not digits elsewhere.
        pidField = " " + pid + "  ";
        break;
    }
    ASSERT_FALSE(pidField.empty()) << v.out;
    std::vector<std::string> fromRun;
    for (const std::string& line : splitLines(v.out))
        if (line.find(pidField) != std::string::npos) fromRun.push_back(line.substr(line.find(pidField) + pidField.size()));
    ASSERT_FALSE(fromRun.empty()) << v.out;
    auto seen = [&](const std::string& text) {
        for (const std::string& line : fromRun)
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
        return false;
    };
    EXPECT_TRUE(seen("fmi2GetVersion")) << v.out;
    EXPECT_TRUE(seen("fmi2Instantiate")) << v.out;
    RecordProperty("lines_received", static_cast<int>(fromRun.size()));
}

// A self-contained FMU starts its own VM with its own jvm.option lines, as
// in any other host, so an option that VM refuses fails here too. --jvm (or
// --classpath, --jvm-option) starts the runner's own VM instead, whose
// options are the runner's.
TEST_F(RunnerDemo, SelfContainedFmuGetsItsOwnVmUnlessTheRunnersIsAskedFor) {
    // Run without --jvm-option so the self-contained FMU starts its own VM; this goes through
    // run() directly and not runner(), which would add one.
    const Result plain = run({runner_, fmu_, "--stop", "0.05", "--step", "0.01", "-q"}, dir_.path(), {"TMPDIR=" + tmp_});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;

    auto entries = entries_;
    // at() requires the entry to exist in the demo FMU; the appended line makes the FMU's own VM
    // refuse to start.
    entries.at("resources/vtfmu-jvm.properties") += "jvm.option = -Xbogus-option\n";
    writeArchive(path("bogus.fmu"), entries);
    const Result own = run({runner_, path("bogus.fmu"), "--stop", "0.05"}, dir_.path(), {"TMPDIR=" + tmp_});
    EXPECT_EQ(own.exitCode, 8) << own.err;
    EXPECT_NE(own.lastErrorLine().find("check the jvm.option lines of resources/vtfmu-jvm.properties"), std::string::npos)
        << own.err;
    // Even when the VM fails to start, the extracted files must be gone.
    EXPECT_TRUE(fs::is_empty(tmp_));

    // runner() adds --jvm-option, so the runner's own VM runs the FMU and the bogus line is not
    // used.
    const Result runners = runner({path("bogus.fmu"), "--stop", "0.05", "--step", "0.01", "-q"});
    EXPECT_EQ(runners.exitCode, 0) << runners.err;
    EXPECT_EQ(runners.err.find("Unrecognized option"), std::string::npos) << runners.err;
}

// Started in the C locale (cron, systemd, containers) with a TMPDIR whose
// name the locale cannot spell: the FMU's own VM and the runner's both find
// the unpacked classes, and both compute the same rows.
TEST_F(RunnerDemo, RunsUnderATmpdirTheLocaleCannotSpell) {
    // Two TMPDIR names, one in valid UTF-8 outside ASCII and one holding the byte 0xFF, which is
    // not valid UTF-8.
    for (const std::string& name : {std::string("d\xC3\xA9mo \xE6\x97\xA5\xE6\x9C\xAC"), std::string("bad\xFF")}) {
        const std::string tmp = path(name);
        fs::create_directories(tmp);
        std::vector<std::string> outputs;
        // The empty choice runs the FMU's own VM, --jvm the runner's; outputs go to out.csv and
        // out--jvm.csv.
        for (const char* choice : {"", "--jvm"}) {
            SCOPED_TRACE(name + " " + choice);
            std::vector<std::string> argv = {runner_, fmu_, "--stop", "0.05", "--step", "0.01", "-q", "-o",
                                             path(std::string("out") + choice + ".csv")};
            if (choice[0] != '\0') argv.push_back(choice);
            // LC_ALL and LANG set to C so neither VM can spell the name through the locale.
            const Result r = run(argv, dir_.path(), {"TMPDIR=" + tmp, "LC_ALL=C", "LANG=C"});
            // Here only a non-zero exit is required, and no output is compared.
            if (name == "bad\xFF" && choice[0] != '\0') {
                // The runner's own VM reads its class path as text: a name
                // that is not UTF-8 cannot be spelled there, and it says so.
                EXPECT_NE(r.exitCode, 0);
                continue;
            }
            EXPECT_EQ(r.exitCode, 0) << r.err;
            outputs.push_back(readFile(path(std::string("out") + choice + ".csv")));
        }
        // Every produced output must equal the first one byte for byte.
        for (const std::string& output : outputs) EXPECT_EQ(output, outputs.front());
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// Ctrl+C between steps: the instance is freed, the extracted files are
// removed, the rows so far stay in the output file.
TEST_F(RunnerDemo, InterruptEndsTheRunCleanly) {
    // Stop 1e6 with step 0.01 is 1e8 steps, so the run cannot finish before the signal.
    Child run({runner_, "--jvm-option=-Xcheck:jni", fmu_, "--stop", "1e6", "--step", "0.01", "-o", path("long.csv"),
               "--trace"},
              dir_.path(), {"TMPDIR=" + tmp_});
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Waits until the output file has 100 lines, or 120 s pass, so the interrupt lands while steps
    // are being taken.
    while (splitLines(readFile(path("long.csv"))).size() < 100 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.signal(SIGINT);
    const Result r = run.wait();
    checkRun(r);
    // 130 is 128 plus the SIGINT number 2, the shell convention for death by Ctrl+C.
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_EQ(r.lastErrorLine().rfind("vtfmu-run: error: interrupted at t = ", 0), 0u) << r.err;
    // The summary before it says how far the run got and where its rows are.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\nvtfmu-run: [0-9]+ of 100000000 steps from t = 0 to [0-9.e+-]+ "
                                                    "in [0-9.e+-]+ s wall time; [0-9]+ rows in " + path("long.csv") +
                                                    "\n")))
        << r.err;
    // The freeing of the instance must appear in the trace even on an interrupted run.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\\[trace\\] [0-9:.]{12} fmi2FreeInstance inst1\n"))) << r.err;
    const Csv partial = readCsv(path("long.csv"));
    EXPECT_GE(partial.rows.size(), 100u);
}

// ---------------------------------------------------------------------------
// Bad inputs: each gives its exit code and one line saying why.

struct BadRun {
    // Test name suffix, also used when gtest prints the parameter.
    const char* label;
    // Exit code the runner must return for this input.
    int exitCode;
    const char* reason;  // part of the last stderr line
    // Prepares files in `dir` from the good FMU's entries and returns the
    // runner's arguments.
    std::function<std::vector<std::string>(const std::string& goodFmu, std::map<std::string, std::string> entries,
                                           const std::string& dir)>
        make;
};

// Puts the FMU first and appends a short run, stop 0.1 with step 0.01, after any extra options.
std::vector<std::string> withFmu(const std::string& fmu, std::vector<std::string> more = {}) {
    more.insert(more.begin(), fmu);
    more.insert(more.end(), {"--stop", "0.1", "--step", "0.01"});
    return more;
}

// Takes the entries by value, so the edit changes only this copy; the edited archive is written to
// dir/name.fmu and its path returned.
std::string variant(std::map<std::string, std::string> entries, const std::string& dir, const std::string& name,
                    const std::function<void(std::map<std::string, std::string>&)>& edit) {
    edit(entries);
    const std::string file = dir + "/" + name + ".fmu";
    writeArchive(file, entries);
    return file;
}

// Reference into the entry map, so assigning to it edits the description in place; at() requires
// the entry.
std::string& description(std::map<std::string, std::string>& e) { return e.at("modelDescription.xml"); }

// Sum of the uncompressed entry sizes, the base for the unpack limits below.
std::uint64_t unpackedSize(const std::map<std::string, std::string>& entries) {
    std::uint64_t total = 0;
    for (const auto& [name, data] : entries) total += data.size();
    return total;
}

// Exit codes by kind of input, as the table uses them: 2 arguments, 3 archive, 4 description, 5
// binary, 6 variables and input files, 7 Java VM and class path, 8 instantiation, 9 model error,
// 10 output, 11 unpack limits.
const BadRun kBadRuns[] = {
    {"missing_fmu", 3, "does not exist",
     [](auto, auto, const std::string& d) { return withFmu(d + "/nothing.fmu"); }},
    {"not_a_zip", 3, "is not a zip archive",
     [](auto, auto, const std::string& d) {
         // Not a zip archive at all, only a few bytes of text.
         writeFile(d + "/text.fmu", "just text");
         return withFmu(d + "/text.fmu");
     }},
    {"no_model_description", 3, "has no modelDescription.xml",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "nomd", [](auto& x) { x.erase("modelDescription.xml"); }));
     }},
    {"entry_outside_folder", 3, "unsafe entry name \"../evil.txt\"",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "slip", [](auto& x) { x["../evil.txt"] = "x"; }));
     }},
    {"malformed_xml", 4, "malformed XML at line",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "broken", [](auto& x) {
             auto& md = description(x);
             // Cutting everything from <ModelVariables on leaves the root element unclosed.
             md = md.substr(0, md.find("<ModelVariables"));
         }));
     }},
    {"fmi_version_1", 4, "fmiVersion is \"1.0\"",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "v1", [](auto& x) {
             description(x) = replaceOnce(description(x), "fmiVersion=\"2.0\"", "fmiVersion=\"1.0\"");
         }));
     }},
    {"no_cosimulation", 4, "no CoSimulation element",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "me", [](auto& x) {
             // Renaming the element hides it, so the description declares no co-simulation.
             description(x) = replaceOnce(description(x), "<CoSimulation", "<CoSimulationNot");
         }));
     }},
    {"no_binary", 5, "no binary for linux64",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "nobin", [](auto& x) { x.erase("binaries/linux64/MassSpringDamper.so"); }));
     }},
    {"binary_not_loadable", 5, "cannot load",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "badbin", [](auto& x) { x["binaries/linux64/MassSpringDamper.so"] = "not ELF"; }));
     }},
    {"wrong_guid", 8, "inst1: fmi2Instantiate failed: fmi2Instantiate: Wrong GUID {00000000-0000-0000-0000-000000000000}",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "guid", [](auto& x) {
             // Replaces only the first guid attribute, so the description's GUID no longer matches
             // the one in the binary and fmi2Instantiate refuses.
             description(x) = std::regex_replace(description(x), std::regex("guid=\"[^\"]*\""),
                                                 "guid=\"{00000000-0000-0000-0000-000000000000}\"",
                                                 std::regex_constants::format_first_only);
         }));
     }},
    {"variable_unknown_to_binary", 9, "extra) answered fmi2Error",
     [](auto, auto e, const std::string& d) {
         return withFmu(variant(e, d, "extra", [](auto& x) {
             // A valid-looking input with value reference 99, unknown to the binary; setting its
             // start value gets fmi2Error, exit code 9.
             description(x) = replaceOnce(description(x), "</ModelVariables>",
                                          "<ScalarVariable name=\"extra\" valueReference=\"99\" causality=\"input\">"
                                          "<Real start=\"1\"/></ScalarVariable></ModelVariables>");
         }));
     }},
    {"unknown_input", 6, "the model has no variable \"weight\"",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--input", "weight=2"}); }},
    {"parameter_as_input", 6, "\"mass\" is a parameter, not an input; set it with --start-value",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--input", "mass=2"}); }},
    {"output_as_input", 6, "\"position\" is an output, not an input",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--input", "position=2"}); }},
    {"unknown_csv_column", 6, "the model has no variable \"push\"",
     [](const std::string& f, auto, const std::string& d) {
         // Column push is not a model variable, so reading the file is refused.
         writeFile(d + "/push.csv", "time,push\n0,1\n");
         return withFmu(f, {"--input-file", d + "/push.csv"});
     }},
    {"unknown_log_category", 6, "no log category \"logEverything\"",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--log-categories", "logError,logEverything"}); }},
    {"step_zero", 2, "--step must be greater than 0",
     [](const std::string& f, auto, auto) { return std::vector<std::string>{f, "--step", "0"}; }},
    {"stop_before_start", 2, "--stop must not be before --start",
     [](const std::string& f, auto, auto) { return std::vector<std::string>{f, "--start", "5", "--stop", "1"}; }},
    {"nan_start", 2, "--start: \"nan\" is not a finite number",
     [](const std::string& f, auto, auto) { return std::vector<std::string>{f, "--start", "nan"}; }},
    {"unparsable_step", 2, "--step: \"fast\" is not a finite number",
     [](const std::string& f, auto, auto) { return std::vector<std::string>{f, "--step", "fast"}; }},
    {"unparsable_input", 2, "\"heavy\" is not a finite number",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--input", "force=heavy"}); }},
    {"no_such_instance", 2, "there is no instance inst2",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--input", "inst2:force=1"}); }},
    {"unknown_option", 2, "--frobnicate",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--frobnicate"}); }},
    {"jvm_refuses_option", 7, "Java VM",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--jvm-option=-Xbogus-option"}); }},
    {"no_session_class", 7, "com.veltra.vovazadivu.VeltraSim is not found on the Java class path",
     [](auto, auto e, const std::string& d) {
         // Removing every .jar entry leaves no class for the session on the class path.
         return withFmu(variant(e, d, "nojar", [](auto& x) {
             for (auto it = x.begin(); it != x.end();)
                 it = it->first.size() > 4 && it->first.compare(it->first.size() - 4, 4, ".jar") == 0 ? x.erase(it) : std::next(it);
         }));
     }},
    {"unreadable_input_file", 6, "missing.csv\" cannot be read",
     [](const std::string& f, auto, const std::string& d) { return withFmu(f, {"--input-file", d + "/missing.csv"}); }},
    {"input_file_with_nul", 6, "line 2: value \"1\\x00x\" of \"force\" is not a number",
     [](const std::string& f, auto, const std::string& d) {
         using namespace std::string_literals;
         // The s suffix keeps the embedded NUL; without it the literal would end at \0 and the
         // value "1\0x" would be cut to "1".
         writeFile(d + "/nul.csv", "time,force\n0,1\0x\n"s);
         return withFmu(f, {"--input-file", d + "/nul.csv"});
     }},
    {"entry_beyond_unpack_limit", 11, "holds \"resources/big.bin\" of ",
     [](auto, auto e, const std::string& d) {
         // Limit is the real unpacked size plus 1 MiB; one entry of limit + 1 bytes exceeds it
         // alone.
         const std::uint64_t limit = unpackedSize(e) + (1u << 20);
         const std::string fmu = variant(e, d, "big", [&](auto& x) { x["resources/big.bin"] = std::string(limit + 1, '\0'); });
         return withFmu(fmu, {"--max-unpack-size", std::to_string(limit)});
     }},
    {"entries_beyond_unpack_limit_together", 11, "would unpack more than the",
     [](auto, auto e, const std::string& d) {
         const std::uint64_t limit = unpackedSize(e) + (1u << 20);
         // Three entries of 400 KiB are 1200 KiB together, above the 1024 KiB margin, though each
         // alone fits.
         const std::string fmu = variant(e, d, "many", [](auto& x) {
             for (const char* name : {"resources/a.bin", "resources/b.bin", "resources/c.bin"})
                 x[name] = std::string(400u << 10, '\0');
         });
         return withFmu(fmu, {"--max-unpack-size", std::to_string(limit)});
     }},
    {"gigabyte_entry_with_default_limit", 11, "\"resources/huge.bin\" of 1073741824 bytes",
     [](auto, auto e, const std::string& d) {
         const std::string fmu = variant(e, d, "huge", [](auto& x) { x["resources/huge.bin"] = "small"; });
         // The archive declares 1 << 30 = 1073741824 bytes for an entry holding five; the default
         // limit refuses on the declared size.
         setDeclaredSize(fmu, "resources/huge.bin", 1u << 30);
         return withFmu(fmu);
     }},
    {"entry_larger_than_declared", 3, "the FMU is damaged: \"resources/liar.bin\"",
     [](auto, auto e, const std::string& d) {
         const std::string fmu =
             variant(e, d, "liar", [](auto& x) { x["resources/liar.bin"] = std::string(1u << 20, 'x'); });
         // Declared 10 bytes but holding 1 MiB, which counts as a damaged archive, exit code 3.
         setDeclaredSize(fmu, "resources/liar.bin", 10);
         return withFmu(fmu);
     }},
    {"entries_beyond_count_limit", 11, "entries, more than the",
     [](auto, auto e, const std::string& d) {
         // Limit of the current count plus 5, while 10 entries are added, so the count exceeds it
         // by 5.
         const std::size_t limit = e.size() + 5;
         const std::string fmu = variant(e, d, "crowd", [](auto& x) {
             for (int i = 0; i < 10; ++i) x["resources/f" + std::to_string(i)] = "x";
         });
         return withFmu(fmu, {"--max-unpack-entries", std::to_string(limit)});
     }},
    {"unparsable_unpack_limit", 2, "--max-unpack-size: \"12Q\"",
     [](const std::string& f, auto, auto) { return withFmu(f, {"--max-unpack-size", "12Q"}); }},
    {"output_unwritable", 10, "cannot write output file",
     [](const std::string& f, auto, const std::string& d) { return withFmu(f, {"-o", d + "/no/such/folder/out.csv"}); }},
};

// gtest prints a failing parameter by its label instead of raw bytes.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.label; }

// Reuses RunnerDemo's fixture, so each bad run gets the same checks through runner().
class RunnerRefuses : public RunnerDemo, public testing::WithParamInterface<BadRun> {};

TEST_P(RunnerRefuses, WithItsExitCodeAndOneLineReason) {
    const BadRun& c = GetParam();
    // make gets a copy of entries_, so its edits never reach the fixture's map.
    const Result r = runner(c.make(fmu_, entries_, dir_.path()));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string last = r.lastErrorLine();
    EXPECT_EQ(last.rfind("vtfmu-run: error: ", 0), 0u) << r.err;
    EXPECT_NE(last.find(c.reason), std::string::npos) << "last line: " << last;
    std::size_t reasons = 0;
    // Counts stderr lines with the error prefix; exactly one must appear.
    for (const std::string& line : splitLines(r.err)) reasons += line.rfind("vtfmu-run: error: ", 0) == 0;
    EXPECT_EQ(reasons, 1u) << r.err;
    // Every case must fail before writing any table to stdout.
    EXPECT_TRUE(r.out.empty()) << r.out;  // no partial table
}

// Test names come from the labels, which gtest requires to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(BadInput, RunnerRefuses, testing::ValuesIn(kBadRuns),
                         [](const testing::TestParamInfo<BadRun>& p) { return std::string(p.param.label); });

}  // namespace
