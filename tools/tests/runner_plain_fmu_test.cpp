// vtfmu-run with Decay, a plain C co-simulation FMU built by the tests:
// der(x) = -k x + u, solved exactly per step. The runner must co-simulate it
// like any FMU (its own identifier, value references and types, no Java VM),
// write the rows and variables asked for, describe it, and plot it.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "csv_file.h"
#include "fmu_archive.h"
#include "process.h"

using namespace vt::tools_test;

namespace {

// Each step is the exact solution; only rounding remains.
constexpr double kExact = 1e-12;

// x(t) for constant u from x0 at t0, with k = 1.
double decayed(double x0, double u, double t0, double t) { return u + (x0 - u) * std::exp(-(t - t0)); }

// The JVM says this on stderr when it starts and finds the variable set.
const char* const kJvmStarted = "Picked up JAVA_TOOL_OPTIONS";

class RunnerPlainFmu : public testing::Test {
protected:
    void SetUp() override {
        runner_ = requiredEnvironment("VTFMU_RUN");
        fmu_ = requiredEnvironment("VTFMU_DECAY_FMU");
    }

    Result runner(std::vector<std::string> args) {
        args.insert(args.begin(), runner_);
        return run(args, dir_.path(), {"JAVA_TOOL_OPTIONS=-Dvtfmu.test=1"});
    }

    std::string path(const std::string& name) const { return dir_ / name; }

    std::string runner_;
    std::string fmu_;
    TempDir dir_;
};

TEST_F(RunnerPlainFmu, RunsWithoutJavaAndFollowsTheClosedForm) {
    const Result r = runner({fmu_, "--stop", "2", "--step", "0.1", "--input", "u=0.5", "-o", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kJvmStarted), std::string::npos) << "a Java VM was started for a plain FMU:\n" << r.err;
    const Csv csv = readCsv(path("out.csv"));
    EXPECT_EQ(csv.header, (std::vector<std::string>{"time", "x", "steps", "positive"}));
    ASSERT_EQ(csv.rows.size(), 21u);
    for (std::size_t i = 0; i < csv.rows.size(); ++i) {
        const double t = csv.rows[i][0];
        EXPECT_DOUBLE_EQ(t, 0.1 * static_cast<double>(i));
        EXPECT_NEAR(csv.rows[i][1], decayed(1, 0.5, 0, t), kExact) << "t = " << t;
        EXPECT_EQ(csv.rows[i][2], static_cast<double>(i));  // Integer output
        EXPECT_EQ(csv.rows[i][3], 1.0);                     // Boolean output
    }
    // One summary line on stderr: steps, time span, wall time, where the rows are.
    EXPECT_TRUE(std::regex_search(r.err, std::regex("vtfmu-run: 20 steps from t = 0 to 2 in [0-9.e+-]+ s wall time; "
                                                    "21 rows in " + path("out.csv") + "\n")))
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;

    // Not on a terminal, a long run prints nothing while it runs: the
    // summary is all.
    const Result long_ = runner({fmu_, "--stop", "30", "--step", "0.001", "-o", path("long.csv")});
    ASSERT_EQ(long_.exitCode, 0) << long_.err;
    EXPECT_TRUE(long_.out.empty()) << long_.out;
    ASSERT_EQ(splitLines(long_.err).size(), 1u) << long_.err;
    EXPECT_EQ(long_.err.rfind("vtfmu-run: 30000 steps from t = 0 to 30 in ", 0), 0u) << long_.err;

    // Asked for, the VM starts; the FMU does not need our session class,
    // so none is looked for, and nothing else changes.
    const Result withJvm =
        runner({fmu_, "--stop", "2", "--step", "0.1", "--input", "u=0.5", "-o", path("jvm.csv"), "--jvm", "-q"});
    ASSERT_EQ(withJvm.exitCode, 0) << withJvm.err;
    EXPECT_NE(withJvm.err.find(kJvmStarted), std::string::npos) << withJvm.err;
    EXPECT_EQ(withJvm.err.find("vtfmu-run:"), std::string::npos) << "--quiet still summed up:\n" << withJvm.err;
    EXPECT_EQ(readFile(path("jvm.csv")), readFile(path("out.csv")));
}

// On a terminal the run shows where it is, on one line that it rewrites
// and erases before anything else is said.
TEST_F(RunnerPlainFmu, ShowsProgressOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string csv = path("p.csv");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDERR_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        close(master);
        close(slave);
        // 1e8 steps: it runs until it is told to stop.
        execl(runner_.c_str(), runner_.c_str(), fmu_.c_str(), "--stop", "10000", "--step", "0.0001",
              "--output-interval", "1", "-o", csv.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    std::string seen;
    bool interrupted = false;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;  // EIO: the runner has ended
        }
        if (!interrupted && (seen.find("%") != std::string::npos || std::chrono::steady_clock::now() > guard)) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
    EXPECT_TRUE(std::regex_search(seen, std::regex("\r\x1b\\[Kvtfmu-run: t = [0-9.e+]+ +step [0-9]+ of 100000000 +[0-9]+%")))
        << seen;
    // Erased, then the summary and the reason, each on a line of its own.
    EXPECT_TRUE(std::regex_search(seen, std::regex("%\r\x1b\\[Kvtfmu-run: [0-9]+ of 100000000 steps from t = 0 to ")))
        << seen;
    EXPECT_NE(seen.find("\nvtfmu-run: error: interrupted at t = "), std::string::npos) << seen;
}

// Jars in resources/ mean a Java VM with them on its class path; the FMU is
// not ours, so the runner does not ask for our session class in it.
TEST_F(RunnerPlainFmu, StartsJavaForAnFmuWithJarsWithoutWantingOurClass) {
    auto entries = readArchive(fmu_);
    writeArchive(path("jar.zip"), {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}});
    entries["resources/helper.jar"] = readFile(path("jar.zip"));
    writeArchive(path("withjar.fmu"), entries);

    const Result plain = runner({fmu_, "--stop", "1", "-o", path("plain.csv")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Result r = runner({path("withjar.fmu"), "--stop", "1", "-o", path("withjar.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(kJvmStarted), std::string::npos) << r.err;
    EXPECT_EQ(readFile(path("withjar.csv")), readFile(path("plain.csv")));

    const Result info = runner({"info", path("withjar.fmu")});
    EXPECT_NE(info.out.find("helper.jar in resources/ (runs in a Java VM)"), std::string::npos) << info.out;
}

// Rows at every output interval (and at stop), the very values of a run
// that writes every step; step and interval as the user gives them.
TEST_F(RunnerPlainFmu, OutputIntervalWritesEveryNthRowOfTheSameRun) {
    const Result full = runner({fmu_, "--stop", "2.2", "--step", "0.1", "-o", path("full.csv")});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const Csv every = readCsv(path("full.csv"));
    ASSERT_EQ(every.rows.size(), 23u);

    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::size_t> rowsOfFullRun;  // empty: compare with the closed form only
        std::vector<double> steps;               // the Integer output: steps taken up to each row
    };
    const Case cases[] = {
        {"interval 5 steps, stop off the grid", {"--stop", "2.2", "--step", "0.1", "--output-interval", "0.5"},
         {0, 5, 10, 15, 20, 22}, {0, 5, 10, 15, 20, 22}},
        {"interval only: the default step 0.1 divides it", {"--stop", "2", "--output-interval", "0.5"},
         {0, 5, 10, 15, 20}, {0, 5, 10, 15, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args{fmu_, "-o", path("sparse.csv")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = runner(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Csv sparse = readCsv(path("sparse.csv"));
        ASSERT_EQ(sparse.column("steps"), c.steps);
        for (std::size_t i = 0; i < sparse.rows.size(); ++i) {
            if (!c.rowsOfFullRun.empty()) {
                EXPECT_EQ(sparse.rows[i], every.rows[c.rowsOfFullRun[i]]) << "row " << i;
            }
            EXPECT_NEAR(sparse.rows[i][1], decayed(1, 0, 0, sparse.rows[i][0]), kExact);
        }
    }

    const Result same = runner({fmu_, "--stop", "2.2", "--step", "0.1", "--output-interval", "0.1", "-o", path("same.csv")});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(readFile(path("same.csv")), readFile(path("full.csv")));

    struct Refusal {
        std::vector<std::string> args;
        const char* reason;
    };
    const Refusal refusals[] = {
        {{"--step", "0.1", "--output-interval", "0.15"}, "--output-interval 0.15 is not a whole multiple of the step 0.1"},
        {{"--step", "0.1", "--output-interval", "0.05"}, "--output-interval 0.05 is not a whole multiple of the step 0.1"},
        // Given alone it never changes the step.
        {{"--stop", "1", "--output-interval", "0.25"},
         "--output-interval 0.25 is not a whole multiple of the model's default step 0.1; give --step too"},
        {{"--output-interval", "0"}, "--output-interval must be greater than 0"},
        {{"--output-interval", "often"}, "--output-interval: \"often\" is not a finite number"},
    };
    for (const Refusal& c : refusals) {
        std::vector<std::string> args{fmu_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = runner(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.lastErrorLine(), std::string("vtfmu-run: error: ") + c.reason);
    }
}

TEST_F(RunnerPlainFmu, RecordsChosenVariablesWithInputsAsApplied) {
    // u jumps from 0 to 2 at t = 1 (a repeated time is a jump).
    writeFile(path("u.csv"), "time,u\n0,0\n1,0\n1,2\n5,2\n");
    const Result r = runner({fmu_, "--stop", "2", "--step", "0.25", "--input-file", path("u.csv"), "--record",
                             "u,k,der(x),x,rest", "-o", path("rec.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Csv csv = readCsv(path("rec.csv"));
    ASSERT_EQ(csv.header, (std::vector<std::string>{"time", "u", "k", "der(x)", "x", "rest"}));
    ASSERT_EQ(csv.rows.size(), 9u);
    const double atJump = decayed(1, 0, 0, 1);
    for (const auto& row : csv.rows) {
        const double t = row[0];
        SCOPED_TRACE("t = " + std::to_string(t));
        EXPECT_EQ(row[1], t < 1 ? 0.0 : 2.0);  // the value in force from this time on
        EXPECT_EQ(row[2], 1.0);                // a parameter, read from the FMU
        const double x = t <= 1 ? decayed(1, 0, 0, t) : decayed(atJump, 2, 1, t);
        EXPECT_NEAR(row[4], x, kExact);
        // Locals as the FMU computed them after its last step, with the
        // input of that step: at t = 1 that is still u = 0.
        const double uOfLastStep = t <= 1 ? 0.0 : 2.0;
        EXPECT_NEAR(row[3], -x + uOfLastStep, kExact);
        EXPECT_NEAR(row[5], uOfLastStep, kExact);
    }

    // Patterns: "*" is every variable, in the model's order.
    const Result all = runner({fmu_, "--stop", "0.1", "--step", "0.1", "--record", "*", "-o", path("all.csv")});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(readCsv(path("all.csv")).header,
              (std::vector<std::string>{"time", "x", "der(x)", "k", "u", "rest",
                                        "tau_the_time_constant_of_the_decay_process", "steps", "positive"}));

    for (const char* bad : {"nothing", "x,nothing", "z*"}) {
        const Result r2 = runner({fmu_, "--record", bad});
        EXPECT_EQ(r2.exitCode, 6) << bad << ": " << r2.err;
        EXPECT_NE(r2.lastErrorLine().find("--record: the model has no variable \""), std::string::npos) << r2.err;
    }
}

// The columns of a printed table: runs of two or more blanks separate them.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string trimmed = line.substr(line.find_first_not_of(' '));
    std::size_t start = 0;
    while (start < trimmed.size()) {
        std::size_t end = trimmed.find("  ", start);
        if (end == std::string::npos) end = trimmed.size();
        out.push_back(trimmed.substr(start, end - start));
        start = trimmed.find_first_not_of(' ', end);
        if (start == std::string::npos) break;
    }
    return out;
}

TEST_F(RunnerPlainFmu, InfoDescribesTheModelWithoutRunningIt) {
    const Result r = runner({"info", fmu_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::map<std::string, std::string> fields;
    std::map<std::string, std::vector<std::string>> variables;
    bool inVariables = false;
    for (const std::string& line : splitLines(r.out)) {
        if (line.rfind("Variables (", 0) == 0) inVariables = true;
        if (line.rfind("  ", 0) != 0) continue;
        const std::vector<std::string> c = cells(line);
        if (inVariables) variables[c.front()] = c;
        else if (c.size() >= 2) fields[c[0]] = c[1];
    }
    EXPECT_EQ(fields["name"], "Decay");
    EXPECT_EQ(fields["FMI version"], "2.0 (co-simulation, model identifier decay)");
    EXPECT_EQ(fields["GUID"], "{6c1f3a52-0d7e-4a8b-9f16-2b5e7c9d4a30}");
    EXPECT_EQ(fields["generation tool"], "hand-written test model");
    EXPECT_EQ(fields["start time"], "0");
    EXPECT_EQ(fields["stop time"], "3");
    EXPECT_EQ(fields["step size"], "0.1");
    EXPECT_EQ(fields["tolerance"], "-");
    EXPECT_EQ(fields["platforms"], "linux64");
    EXPECT_EQ(fields["Java"], "no jars in resources/ (runs without a Java VM)");
    // name, type, causality, variability, initial, start, min, max, unit, description (empty cells vanish)
    EXPECT_EQ(variables["name"], (std::vector<std::string>{"name", "type", "causality", "variability", "initial",
                                                           "start", "min", "max", "unit", "description"}));
    EXPECT_EQ(variables["x"], (std::vector<std::string>{"x", "Real", "output", "continuous", "exact", "1", "m",
                                                        "The decaying quantity"}));
    EXPECT_EQ(variables["k"],
              (std::vector<std::string>{"k", "Real", "parameter", "fixed", "exact", "1", "1/s", "Decay rate"}));
    EXPECT_EQ(variables["u"], (std::vector<std::string>{"u", "Real", "input", "continuous", "0", "m/s", "Inflow"}));
    EXPECT_EQ(variables["steps"],
              (std::vector<std::string>{"steps", "Integer", "output", "discrete", "exact", "0", "Steps taken"}));
    EXPECT_EQ(variables.size(), 9u);  // the header and eight variables

    const Result flag = runner({fmu_, "--info"});
    EXPECT_EQ(flag.exitCode, 0);
    EXPECT_EQ(flag.out, r.out);

    const Result missing = runner({"info", path("none.fmu")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.lastErrorLine(), "vtfmu-run: error: FMU \"" + path("none.fmu") + "\" does not exist");
}

// ---------------------------------------------------------------------------
// Plots

struct SvgPanel {
    std::string label;
    std::size_t curves = 0;
    std::vector<std::string> legend;
};

std::vector<SvgPanel> panelsOf(const pugi::xml_document& svg) {
    std::vector<SvgPanel> panels;
    for (const auto& g : svg.select_nodes("//g[@class='panel']")) {
        SvgPanel p;
        p.label = g.node().attribute("data-label").value();
        p.curves = g.node().select_nodes("polyline").size();
        for (const auto& t : g.node().select_nodes("text[@font-size='12']")) p.legend.emplace_back(t.node().child_value());
        panels.push_back(p);
    }
    return panels;
}

TEST_F(RunnerPlainFmu, PlotHasOnePanelPerVariableWhenFewAndInputsApart) {
    const Result r = runner({fmu_, "--stop", "3", "--step", "0.01", "--input", "u=0.5", "--record",
                             "x,der(x),steps,positive", "--plot", path("few.svg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_file(path("few.svg").c_str()));
    const std::vector<SvgPanel> panels = panelsOf(svg);
    ASSERT_EQ(panels.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"x [m]", "x"}, {"der(x) [m/s]", "der(x)"}, {"steps", "steps"}, {"positive", "positive"},
        {"input u [m/s]", "u"}};  // driven, so plotted though not recorded
    for (std::size_t i = 0; i < panels.size(); ++i) {
        EXPECT_EQ(panels[i].label, expected[i].first);
        EXPECT_EQ(panels[i].curves, 1u) << panels[i].label;
        EXPECT_EQ(panels[i].legend, std::vector<std::string>{expected[i].second});
    }
    // The axis labels are drawn, turned upright, beside each panel.
    std::set<std::string> vertical;
    for (const auto& t : svg.select_nodes("//text[starts-with(@transform, 'rotate(-90')]"))
        vertical.insert(t.node().child_value());
    for (const auto& [label, name] : expected) EXPECT_TRUE(vertical.count(label)) << label;
    // The x axis is labelled once, under the last panel, with its unit.
    EXPECT_EQ(svg.select_nodes("//text[text()='time [s]']").size(), 1u);
}

TEST_F(RunnerPlainFmu, PlotGroupsManyVariablesByUnitAndShortensLongNames) {
    const Result r = runner({fmu_, "--stop", "3", "--step", "0.01", "--record", "*", "--plot", path("many.svg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_file(path("many.svg").c_str()));
    const pugi::xml_node root = svg.child("svg");
    const double width = root.attribute("width").as_double();
    const std::vector<SvgPanel> panels = panelsOf(svg);
    std::vector<std::string> labels;
    for (const SvgPanel& p : panels) labels.push_back(p.label);
    // x and rest share metres; der(x) is alone in m/s; unitless counts and
    // true/false values get panels of their own; u, recorded, is an input;
    // the parameter k, constant, is a line of the first legend.
    EXPECT_EQ(labels, (std::vector<std::string>{"m", "der(x) [m/s]", "tau_the_time_constant_of_the_decay_process [s]",
                                                "steps", "positive", "input u [m/s]"}));
    ASSERT_EQ(panels.size(), 6u);
    EXPECT_EQ(panels[0].legend, (std::vector<std::string>{"x", "rest", "k = 1 1/s"}));
    EXPECT_EQ(panels[0].curves, 2u);

    // The long name is shortened to fit beside the panel and kept whole in
    // a tooltip; every text stays inside the picture.
    const auto shortened = svg.select_nodes("//text[title]");
    ASSERT_GE(shortened.size(), 1u);
    bool legendShortened = false;
    for (const auto& t : shortened) {
        const std::string full = t.node().child("title").child_value();
        const std::string shown = t.node().first_child().value();
        EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
        legendShortened |= full == "tau_the_time_constant_of_the_decay_process" && shown.rfind("tau_", 0) == 0;
    }
    EXPECT_TRUE(legendShortened);
    for (const auto& t : root.select_nodes("//text[@text-anchor='start']")) {
        const std::string shown = t.node().first_child().value();
        std::size_t chars = 0;
        for (unsigned char c : shown) chars += (c & 0xC0) != 0x80;
        // At most 0.6 em per character in a sans-serif face.
        const double size = t.node().attribute("font-size").as_double(13);
        EXPECT_LE(t.node().attribute("x").as_double() + 0.6 * size * static_cast<double>(chars), width) << shown;
    }
}

// What a plot cannot draw is named; a single row is a visible point; only
// .svg and .png names are taken.
TEST_F(RunnerPlainFmu, PlotNamesWhatItLeavesOutAndShowsASingleRow) {
    const std::string feedthrough = requiredEnvironment("VTFMU_FEEDTHROUGH_FMU");
    const Result strings = runner({feedthrough, "--input", "string_in=x", "--plot", path("strings.svg")});
    ASSERT_EQ(strings.exitCode, 0) << strings.err;
    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_file(path("strings.svg").c_str()));
    EXPECT_EQ(svg.select_nodes("//text[text()='not drawn (String values): string_out, string_in']").size(), 1u);
    // Grouped (more than four), integers and enumerations and booleans are
    // kept apart from the Reals.
    const std::vector<SvgPanel> panels = panelsOf(svg);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels[0].legend, (std::vector<std::string>{"real_c_out", "real_d_out"}));
    EXPECT_EQ(panels[1].label, "integers");
    EXPECT_EQ(panels[1].legend, (std::vector<std::string>{"int_out", "enum_out"}));
    EXPECT_EQ(panels[2].label, "bool_out");

    const Result one = runner({fmu_, "--stop", "0", "--plot", path("one.svg")});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    pugi::xml_document single;
    ASSERT_TRUE(single.load_file(path("one.svg").c_str()));
    for (const SvgPanel& p : panelsOf(single)) EXPECT_EQ(p.curves, 1u) << p.label;

    const Result pdf = runner({fmu_, "--plot", path("plot.pdf")});
    EXPECT_EQ(pdf.exitCode, 2) << pdf.err;
    EXPECT_EQ(pdf.lastErrorLine(),
              "vtfmu-run: error: --plot \"" + path("plot.pdf") + "\": a plot file's name must end in .svg or .png");
    EXPECT_FALSE(std::filesystem::exists(path("plot.pdf")));
}

struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};

// Rows (in the picture's pixels) where a colour appears, as [first, last].
std::pair<int, int> rowsWithColor(cairo_surface_t* png, std::uint32_t rgb, std::size_t& count) {
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    const int stride = cairo_image_surface_get_stride(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    int first = h, last = -1;
    count = 0;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            if ((row[x] & 0xFFFFFF) != rgb) continue;
            ++count;
            first = std::min(first, y);
            last = std::max(last, y);
        }
    }
    return {first, last};
}

// The PNG is the SVG's scene drawn by cairo: read back, each curve's colour
// lies within its own panel's band, the input panel's shade is there.
TEST_F(RunnerPlainFmu, PngPlotDrawsTheSamePanels) {
    const Result svgRun = runner({fmu_, "--stop", "3", "--step", "0.01", "--input", "u=0.5", "--record", "x,steps",
                                  "--plot", path("plot.svg")});
    ASSERT_EQ(svgRun.exitCode, 0) << svgRun.err;
    const Result pngRun = runner({fmu_, "--stop", "3", "--step", "0.01", "--input", "u=0.5", "--record", "x,steps",
                                  "--plot", path("plot.PNG")});
    ASSERT_EQ(pngRun.exitCode, 0) << pngRun.err;
    EXPECT_EQ(readFile(path("plot.PNG")).substr(0, 8), "\x89PNG\r\n\x1a\n");

    pugi::xml_document svg;
    ASSERT_TRUE(svg.load_file(path("plot.svg").c_str()));
    const double svgHeight = svg.child("svg").attribute("height").as_double();

    std::unique_ptr<cairo_surface_t, SurfaceCloser> png(cairo_image_surface_create_from_png(path("plot.PNG").c_str()));
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
    const double scale = cairo_image_surface_get_width(png.get()) / svg.child("svg").attribute("width").as_double();
    EXPECT_EQ(scale, 2.0);
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), static_cast<int>(svgHeight * scale));

    // Panel bands from the SVG's frames, in PNG pixels.
    std::vector<std::pair<double, double>> bands;
    std::vector<std::string> colors;
    for (const auto& g : svg.select_nodes("//g[@class='panel']")) {
        const pugi::xml_node frame = g.node().select_node("rect[@stroke]").node();
        const double y = frame.attribute("y").as_double() * scale, h = frame.attribute("height").as_double() * scale;
        bands.emplace_back(y, y + h);
        colors.emplace_back(g.node().child("polyline").attribute("stroke").value());
    }
    ASSERT_EQ(bands.size(), 3u);  // x, steps, input u
    for (std::size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE("panel " + std::to_string(i) + " colour " + colors[i]);
        const auto rgb = static_cast<std::uint32_t>(std::stoul(colors[i].substr(1), nullptr, 16));
        std::size_t count = 0;
        // The legend swatch sits beside the panel, within the same band.
        const auto [first, last] = rowsWithColor(png.get(), rgb, count);
        EXPECT_GT(count, 200u);
        EXPECT_GE(first, bands[i].first - 4);
        EXPECT_LE(last, bands[i].second + 4);
    }
    std::size_t shaded = 0;
    rowsWithColor(png.get(), 0xF7F7F2, shaded);
    EXPECT_GT(shaded, 10000u) << "no input panel";
}

// ---------------------------------------------------------------------------
// Where a second host and the runner must agree: Stair ends the run itself
// inside a step, Feedthrough shows each input as it was applied. The values
// expected are worked out by hand from the models' definitions.

class RunnerAgreement : public RunnerPlainFmu {
protected:
    void SetUp() override {
        RunnerPlainFmu::SetUp();
        stair_ = requiredEnvironment("VTFMU_STAIR_FMU");
        feedthrough_ = requiredEnvironment("VTFMU_FEEDTHROUGH_FMU");
    }
    std::string stair_, feedthrough_;
};

// Stair rises to 10 at t = 9 and ends there, inside the step from 8.8: the
// last row is (9, 10), what fmi2LastSuccessfulTime and the FMU then say.
TEST_F(RunnerAgreement, LastPointIsWhereTheFmuEndedTheRun) {
    const Result r = runner({stair_, "-o", path("stair.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Csv csv = readCsv(path("stair.csv"));
    ASSERT_EQ(csv.rows.size(), 46u);
    EXPECT_EQ(csv.rows[44], (std::vector<double>{0.2 * 44, 9}));
    EXPECT_EQ(csv.rows[45], (std::vector<double>{9, 10}));
    EXPECT_NE(r.err.find("vtfmu-run: inst1 ended the simulation itself at t = 9\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" to 9 (ended by the FMU) in "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 46 rows in " + path("stair.csv")), std::string::npos) << r.err;

    // Off the row grid too, and for each instance.
    const Result two = runner({stair_, "--instances", "2", "--output-interval", "1", "-o", path("each.csv"), "-q"});
    ASSERT_EQ(two.exitCode, 0) << two.err;
    for (const char* file : {"each-inst1.csv", "each-inst2.csv"}) {
        const Csv each = readCsv(path(file));
        ASSERT_EQ(each.rows.size(), 10u) << file;
        EXPECT_EQ(each.rows.back(), (std::vector<double>{9, 10})) << file;
    }
    EXPECT_TRUE(two.out.empty()) << "-q with -o: nothing on stdout\n" << two.out;
}

// Every kind of input from one file: the continuous Real interpolated, the
// discrete Real and every other type held at the row in force; Booleans as
// any-case words, Enumerations by item name, Strings with commas. Outputs
// read after a step show the inputs set at its start.
TEST_F(RunnerAgreement, DiscreteInputsAreHeldAndEveryTypeComesFromAFile) {
    writeFile(path("in.csv"),
              "time,real_c,real_d,int_in,bool_in,string_in,enum_in\n"
              "0,0,0,0,False,\"a, b\",red\n"
              "1,1,1,1,TRUE,c,blue\n"
              "2,2,2,2,false,d,2\n");
    const Result r = runner({feedthrough_, "--input-file", path("in.csv"), "-o", path("out.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("out.csv")),
              "time,real_c_out,real_d_out,int_out,enum_out,bool_out,string_out\n"
              "0,0,0,0,1,0,\"a, b\"\n"
              "0.5,0,0,0,1,0,\"a, b\"\n"
              "1,0.5,0,0,1,0,\"a, b\"\n"
              "1.5,1,1,1,3,1,c\n"
              "2,1.5,1,1,3,1,c\n");
    // --input takes the same words; --record names are trimmed.
    const Result given = runner({feedthrough_, "--input", "enum_in=green", "--input", "bool_in=True", "--record",
                                 " enum_out , bool_out", "-o", path("given.csv")});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_EQ(splitLines(readFile(path("given.csv"))).back(), "2,2,1");
}

TEST_F(RunnerAgreement, RefusalsSayWhatIsWrongAndWhereTheValueCameFrom) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        // canHandleVariableCommunicationStepSize="false": no shortened last step.
        {{"--stop", "1.2"},
         "the FMU cannot change its step size (canHandleVariableCommunicationStepSize is false), and --stop 1.2 is "
         "not the model's default start time 0 plus a whole number of steps of 0.5 (the model's default step 0.5); "
         "stop at 1 or 1.5, or change the step"},
        {{"--start", "20"}, "the model's default stop time 2 is before --start 20"},
        {{"--input", "int_in=3000000000"}, "--input int_in=3000000000: \"3000000000\" is out of range for an Integer"},
        {{"--input", "enum_in=purple"},
         "--input enum_in=purple: \"purple\" is neither an item name nor an integer of the Enumeration"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{feedthrough_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = runner(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.lastErrorLine(), std::string("vtfmu-run: error: ") + c.reason);
    }
    const Result onGrid = runner({feedthrough_, "--stop", "1.5", "-q"});
    EXPECT_EQ(onGrid.exitCode, 0) << onGrid.err;
}

// info shows bounds and what an Enumeration's values mean.
TEST_F(RunnerAgreement, InfoShowsBoundsAndEnumerationItems) {
    const Result r = runner({"info", feedthrough_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bool boundsShown = false;
    for (const std::string& line : splitLines(r.out))
        if (line.rfind("  real_c ", 0) == 0) boundsShown = cells(line) == std::vector<std::string>{"real_c", "Real", "input", "continuous", "0", "-10", "10"};
    EXPECT_TRUE(boundsShown) << r.out;
    EXPECT_NE(r.out.find("\nEnumeration items\n  enum_in  red=1, green=2, blue=3\n  enum_out  red=1, green=2, blue=3\n"),
              std::string::npos)
        << r.out;
}

// A device takes every instance's rows as it is: no /dev/null-inst1.
TEST_F(RunnerAgreement, SpecialOutputFileIsSharedNotSuffixed) {
    const Result r = runner({stair_, "--instances", "2", "-o", "/dev/null", "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists("/dev/null-inst1"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null-inst2"));
}

}  // namespace
