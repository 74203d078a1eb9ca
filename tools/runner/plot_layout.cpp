/*
 * Lays out a run's Results as a PlotScene in fixed pixel geometry, 960 wide: a title group, then
 * one group per panel with grid, ticks, axis label, curves and legend. choosePanels decides which
 * columns share a y axis; layOutPlot computes one time range and its ticks for all panels, then
 * per panel a padded value range, thins each curve with keptPoints and draws held values as steps.
 * Every text that may be long goes through fitText, and the full text is kept beside it whenever
 * it was shortened. Colors advance across all panels, so columns differ in color throughout the
 * plot.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "runner/plot.h"

namespace vt::runner {

namespace {

// 1, 2 or 5 times a power of ten, near range / wanted.
double niceStep(double range, int wanted) {
    const double raw = range / wanted;
    // Largest power of ten not above raw: range 12.5 with 8 wanted gives raw 1.5625, power 1,
    // fraction 1.5625, rounded to 2, so the step is 2. The range must be positive, which
    // Range::settle ensures for every caller here.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10;
    return nice * power;
}

// Values of magnitude 1e6 and more, or below 1e-4, use %.3g; others get as many decimals as the
// step needs: step 0.2 gives one ("0.4"), step 0.05 two, steps of 1 and more none.
std::string tickLabel(double value, double step) {
    if (std::fabs(value) < step * 1e-9) value = 0;  // no "-0" or "1e-17"
    char buffer[40];
    // Taking the step into account sends a zero tick on a tiny step to %.3g as well.
    const double magnitude = std::max(std::fabs(value), step);
    if (magnitude >= 1e6 || magnitude < 1e-4) {
        std::snprintf(buffer, sizeof buffer, "%.3g", value);
    } else {
        // The 1e-9 nudge keeps a step of exactly a power of ten from gaining a decimal when log10
        // comes out just below the integer.
        const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    return buffer;
}

// Multiples of step from the first at or above low through high, with a tolerance of 1e-9 steps at
// both ends so rounding does not drop an end tick; at most 100 ticks.
std::vector<double> ticks(double low, double high, double step) {
    std::vector<double> out;
    for (double t = std::ceil(low / step - 1e-9) * step; t <= high + step * 1e-9 && out.size() < 100; t += step)
        out.push_back(t);
    return out;
}

// Starts empty (low above high) and grows with finite values only, so NaN gaps and infinities
// never stretch an axis.
struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (!std::isfinite(v)) return;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    void settle() {
        // No finite values gives 0..1; a flat or nearly flat range is widened by 10% of its
        // magnitude, at least 0.5 each way: all values 3 give 2.5..3.5, all 100 give 90..110.
        // Afterwards high exceeds low, so the px and py mappings never divide by zero.
        if (!(low <= high)) {
            low = 0;
            high = 1;
        } else if (high - low <= std::max(std::fabs(high), 1.0) * 1e-12) {
            const double pad = std::max(std::fabs(high) * 0.1, 0.5);
            low -= pad;
            high += pad;
        }
    }
};

// Curve colors, taken in turn by every column of every panel and reused after the tenth.
const char* const kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};
constexpr std::size_t kColorCount = sizeof kColors / sizeof kColors[0];

// Up to this many variables (inputs aside) get a panel each; more are
// grouped by unit, so that one scale serves values of one kind.
constexpr std::size_t kPanelPerVariableUpTo = 4;

// Columns drawn against one y axis; inputs marks the panel of input columns, which choosePanels
// puts last and layOutPlot shades.
struct Panel {
    std::vector<const Column*> columns;
    bool inputs = false;
};

std::string bracketed(const std::string& unit) { return unit.empty() ? std::string() : " [" + unit + "]"; }

// Needs at least one column, which choosePanels guarantees. An input panel reads "input X [unit]"
// for one column or "inputs", with the unit only when all share it; other panels show the name for
// one column, else the first column's unit, else a word for the type.
std::string axisLabel(const Panel& p) {
    const std::string& unit = p.columns.front()->unit;
    const bool oneUnit = std::all_of(p.columns.begin(), p.columns.end(),
                                     [&](const Column* c) { return c->unit == unit; });
    if (p.inputs) return (p.columns.size() == 1 ? "input " + p.columns.front()->name : "inputs") +
                         (oneUnit ? bracketed(unit) : "");
    if (p.columns.size() == 1) return p.columns.front()->name + bracketed(unit);
    if (!unit.empty()) return unit;
    const VarType type = p.columns.front()->type;
    return type == VarType::Boolean ? "true/false" : type == VarType::Real ? "" : "integers";
}

// A parameter or calculated parameter with numbers whose every row equals the first; a NaN row
// compares unequal, so such a column stays a panel.
bool isConstantParameter(const Column& c) {
    if (c.causality != Causality::Parameter && c.causality != Causality::CalculatedParameter) return false;
    if (c.type == VarType::String || c.numbers.empty()) return false;
    return std::all_of(c.numbers.begin(), c.numbers.end(), [&](double v) { return v == c.numbers.front(); });
}

// Drops String columns and constant parameters, and gathers inputs apart. Four or fewer other
// columns get a panel each in column order; more are grouped by key in order of first appearance.
// The input panel comes last. The result may be empty, which layOutPlot shows as "no numeric
// values".
std::vector<Panel> choosePanels(const Results& results) {
    std::vector<const Column*> inputs, others;
    for (const Column& c : results.columns) {
        if (c.type == VarType::String || isConstantParameter(c)) continue;
        (c.causality == Causality::Input ? inputs : others).push_back(&c);
    }
    std::vector<Panel> panels;
    if (others.size() <= kPanelPerVariableUpTo) {
        for (const Column* c : others) panels.push_back(Panel{{c}, false});
    } else {
        // Unitless values share a panel by kind: true/false apart from counts.
        std::map<std::string, std::size_t> byKey;
        for (const Column* c : others) {
            // Integers, enumerations and booleans (drawn as steps) apart from
            // the continuous values, whatever their units.
            const std::string kind = c->type == VarType::Real ? "real" : c->type == VarType::Boolean ? "boolean" : "integer";
            // Booleans share one panel whatever their unit, reals and integers split by unit: x
            // [m] Real, n Integer, y [m] Real, b Boolean and z Real give panels {x, y}, {n}, {b}
            // and {z}.
            const std::string key = kind == "boolean" ? "#boolean" : kind + ":" + c->unit;
            // byKey maps each key to its panel's index; fresh is true only the first time a key is
            // seen.
            const auto [it, fresh] = byKey.emplace(key, panels.size());
            if (fresh) panels.push_back(Panel{});
            panels[it->second].columns.push_back(c);
        }
    }
    if (!inputs.empty()) panels.push_back(Panel{inputs, true});
    return panels;
}

// Per pixel column the first, lowest, highest and last point: the same
// envelope as every point, with far fewer of them.
std::vector<std::size_t> keptPoints(const std::vector<double>& times, const std::vector<double>& values, double x0,
                                    double x1, double width) {
    // One bucket per whole pixel of width; thinning starts only above four points per bucket, e.g.
    // more than 2640 rows for the 660-pixel plot width, and is skipped when the time range is
    // empty or reversed.
    const std::size_t n = times.size();
    std::vector<std::size_t> keep;
    const auto buckets = static_cast<std::size_t>(width);
    if (n <= 4 * buckets || x1 <= x0) {
        for (std::size_t i = 0; i < n; ++i) keep.push_back(i);
        return keep;
    }
    auto bucketOf = [&](std::size_t i) {
        return static_cast<std::size_t>((times[i] - x0) / (x1 - x0) * static_cast<double>(buckets));
    };
    std::size_t i = 0;
    while (i < n) {
        const std::size_t bucket = bucketOf(i);
        std::size_t j = i, lo = i, hi = i;
        while (j < n && bucketOf(j) == bucket) {
            if (values[j] < values[lo]) lo = j;
            if (values[j] > values[hi]) hi = j;
            ++j;
        }
        // Sorted and deduplicated, so kept indexes stay increasing and a point that is both first
        // and lowest is kept once.
        std::vector<std::size_t> picks{i, lo, hi, j - 1};
        std::sort(picks.begin(), picks.end());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        keep.insert(keep.end(), picks.begin(), picks.end());
        i = j;
    }
    return keep;
}

// Sans-serif text of this size takes about this many pixels per character.
double charWidth(double size) { return size * 0.6; }

}  // namespace

// Characters are counted as bytes that are not UTF-8 continuation bytes. Text is returned
// unchanged when it fits or maxChars is below 3. "abcdefghij" with maxChars 5 keeps 4 characters,
// 2 before and 2 after the ellipsis: "ab…ij".
std::string fitText(const std::string& text, std::size_t maxChars) {
    // Character starts, so that a cut never splits a UTF-8 sequence.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= maxChars || maxChars < 3) return text;
    const std::size_t keep = maxChars - 1;  // one for the ellipsis
    const std::size_t head = (keep + 1) / 2, tail = keep - head;
    return text.substr(0, starts[head]) + "\u2026" + text.substr(starts[starts.size() - tail]);
}

PlotScene layOutPlot(const std::string& title, const Results& results) {
    const std::vector<Panel> panels = choosePanels(results);
    // At least one panel, so a run with nothing to draw still gets a frame with a note.
    const std::size_t n = std::max<std::size_t>(panels.size(), 1);
    const double left = 90, right = 210, top = 50, bottom = 60, gap = 28;
    // Margins leave room for tick labels and the vertical axis label on the left and the legend on
    // the right, giving a plot width of 660; one panel is 430 high, so the scene is 50 + 430 + 60
    // = 540.
    const double panelH = n == 1 ? 430 : n == 2 ? 220 : 180;
    const double width = 960;
    const double plotW = width - left - right;
    const double legendFont = 12;
    // Legend names start 36 pixels into the 210-pixel margin after a 20-pixel gap: 154 / 7.2 gives
    // 21 characters.
    const auto legendChars = static_cast<std::size_t>((right - 20 - 36) / charWidth(legendFont));

    PlotScene scene;
    scene.width = width;
    scene.height = top + static_cast<double>(n) * panelH + static_cast<double>(n - 1) * gap + bottom;

    PlotGroup head;
    head.kind = "title";
    // A white background covering the whole scene.
    head.rects.push_back(PlotRect{0, 0, scene.width, scene.height, "#ffffff", ""});
    // 960 / 9.6 is 100 characters, less 4 for some margin.
    const auto titleChars = static_cast<std::size_t>(width / charWidth(16)) - 4;
    PlotText titleText{left + plotW / 2, 28, fitText(title, titleChars), Anchor::Middle, 16, "#000000"};
    // fullText is set only when shortened, so the writers still have the whole title.
    if (titleText.text != title) titleText.fullText = title;
    head.texts.push_back(titleText);
    // What a plot of numbers cannot show is named, not dropped silently.
    std::string strings;
    for (const Column& c : results.columns)
        if (c.type == VarType::String) strings += (strings.empty() ? "" : ", ") + c.name;
    if (!strings.empty()) {
        const std::string note = "not drawn (String values): " + strings;
        PlotText noteText{left + plotW / 2, 44, fitText(note, titleChars + 10), Anchor::Middle, 11, "#777777"};
        if (noteText.text != note) noteText.fullText = note;
        head.texts.push_back(noteText);
    }
    scene.groups.push_back(std::move(head));

    Range xr;
    for (double t : results.times) xr.add(t);
    xr.settle();
    // Eight x ticks wanted; px maps the settled time range onto the plot width.
    const double xStep = niceStep(xr.high - xr.low, 8);
    const std::vector<double> xTicks = ticks(xr.low, xr.high, xStep);
    auto px = [&](double t) { return left + (t - xr.low) / (xr.high - xr.low) * plotW; };

    std::size_t colorIndex = 0;
    for (std::size_t pi = 0; pi < n; ++pi) {
        PlotGroup g;
        g.kind = "panel";
        const double y0 = top + static_cast<double>(pi) * (panelH + gap);
        const bool last = pi + 1 == n;
        // Only reached with no panels at all: one framed panel with a note, then the loop ends.
        if (panels.empty()) {
            g.texts.push_back(PlotText{left + plotW / 2, y0 + panelH / 2, "no numeric values", Anchor::Middle});
            g.rects.push_back(PlotRect{left, y0, plotW, panelH, "", "#333333"});
            scene.groups.push_back(std::move(g));
            break;
        }
        const Panel& p = panels[pi];
        g.label = axisLabel(p);

        Range yr;
        for (const Column* c : p.columns)
            for (double v : c->numbers) yr.add(v);
        yr.settle();
        // 5% more on each side keeps extremes off the frame: values 0..10 become -0.5..10.5, and
        // with 4 ticks wanted niceStep(11, 4) gives step 2 and ticks 0, 2, 4, 6, 8, 10.
        const double pad = (yr.high - yr.low) * 0.05;
        yr.low -= pad;
        yr.high += pad;
        auto py = [&](double v) { return y0 + (yr.high - v) / (yr.high - yr.low) * panelH; };
        // Six y ticks only for the tall single panel, four for shorter ones.
        const double yStep = niceStep(yr.high - yr.low, panelH >= 300 ? 6 : 4);
        const std::vector<double> yTicks = ticks(yr.low, yr.high, yStep);

        for (double t : xTicks) {
            g.lines.push_back(PlotLine{px(t), y0, px(t), y0 + panelH, "#e0e0e0"});
            g.lines.push_back(PlotLine{px(t), y0 + panelH, px(t), y0 + panelH + 5, "#333333"});
            // Time labels only under the bottom panel, since all panels share the axis.
            if (last) g.texts.push_back(PlotText{px(t), y0 + panelH + 18, tickLabel(t, xStep), Anchor::Middle});
        }
        for (double v : yTicks) {
            g.lines.push_back(PlotLine{left, py(v), left + plotW, py(v), "#e0e0e0"});
            g.lines.push_back(PlotLine{left - 5, py(v), left, py(v), "#333333"});
            g.texts.push_back(PlotText{left - 8, py(v) + 4, tickLabel(v, yStep), Anchor::End});
        }
        g.rects.push_back(PlotRect{left, y0, plotW, panelH, p.inputs ? "#f7f7f2" : "", "#333333"});
        if (!g.label.empty()) {
            // The vertical label may span the panel's height.
            const auto chars = static_cast<std::size_t>(panelH / charWidth(13));
            PlotText label{24, y0 + panelH / 2, fitText(g.label, chars), Anchor::Middle, 13};
            label.vertical = true;
            if (label.text != g.label) label.fullText = g.label;
            g.texts.push_back(label);
        }
        if (last)
            g.texts.push_back(PlotText{left + plotW / 2, y0 + panelH + 42, "time [s]", Anchor::Middle});

        const double legendX = left + plotW + 20;
        // Legend rows of 20 pixels that fit the panel: 8 for 180, 10 for 220, 21 for 430.
        const auto legendRows = static_cast<std::size_t>(std::max(1.0, (panelH - 10) / 20));
        for (std::size_t ci = 0; ci < p.columns.size(); ++ci) {
            const Column& c = *p.columns[ci];
            const std::string color = kColors[colorIndex++ % kColorCount];
            // Integers, booleans, discrete values and driven inputs hold
            // their value until the next row.
            const bool steps = c.type != VarType::Real || c.held;
            PlotPolyline curve{{}, color};
            // Ends the current polyline, so a non-finite value splits a curve instead of joining
            // across the gap; width is reset for the next segment.
            auto flush = [&]() {
                // A lone point (a one-row run, a value between gaps) is a dot.
                if (curve.points.size() == 1) {
                    const auto [x, y] = curve.points.front();
                    // A six-pixel stroke five wide, so the lone point stays visible.
                    curve.points = {{x - 3, y}, {x + 3, y}};
                    curve.width = 5;
                }
                if (!curve.points.empty()) g.curves.push_back(curve);
                curve.points.clear();
                curve.width = PlotPolyline{}.width;
            };
            for (std::size_t i : keptPoints(results.times, c.numbers, xr.low, xr.high, plotW)) {
                const double v = c.numbers[i];
                if (!std::isfinite(v)) {  // a gap, not a line off the chart
                    flush();
                    continue;
                }
                // A horizontal run at the previous value to the new time before the new point:
                // rows (t0, 1) and (t1, 3) become points at (t0, 1), (t1, 1), (t1, 3).
                if (steps && !curve.points.empty()) curve.points.emplace_back(px(results.times[i]), curve.points.back().second);
                curve.points.emplace_back(px(results.times[i]), py(v));
            }
            flush();

            // With more columns than rows the last row says how many are missing: 8 rows and 11
            // columns name columns 0 to 6, then "+4 more". Columns past the legend are still drawn
            // and still take a color.
            if (ci < legendRows - 1 || (ci == legendRows - 1 && p.columns.size() == legendRows)) {
                const double ly = y0 + 12 + 20 * static_cast<double>(ci);
                g.lines.push_back(PlotLine{legendX, ly, legendX + 28, ly, color, 3});
                PlotText name{legendX + 36, ly + 4, fitText(c.name, legendChars), Anchor::Start, legendFont};
                if (name.text != c.name) name.fullText = c.name;
                g.texts.push_back(name);
            } else if (ci == legendRows - 1) {
                const double ly = y0 + 12 + 20 * static_cast<double>(ci);
                g.texts.push_back(PlotText{legendX + 36, ly + 4,
                                           "+" + std::to_string(p.columns.size() - ci) + " more", Anchor::Start,
                                           legendFont, "#777777"});
            }
        }
        // Parameters that stay as they were: a line each below the first
        // panel's legend, not a panel of their own.
        if (pi == 0) {
            // Starts 8 pixels below the shown legend rows; lines that would start below the panel
            // are left out. numbers.front() exists, as isConstantParameter requires numbers.
            double ly = y0 + 12 + 20 * static_cast<double>(std::min(p.columns.size(), legendRows)) + 8;
            for (const Column& c : results.columns) {
                if (!isConstantParameter(c) || ly > y0 + panelH) continue;
                char value[40];
                std::snprintf(value, sizeof value, "%.6g", c.numbers.front());
                const std::string text = c.name + " = " + value + (c.unit.empty() ? "" : " " + c.unit);
                PlotText line{legendX, ly + 4, fitText(text, legendChars + 5), Anchor::Start, legendFont, "#555555"};
                if (line.text != text) line.fullText = text;
                g.texts.push_back(line);
                ly += 20;
            }
        }
        scene.groups.push_back(std::move(g));
    }
    return scene;
}

}  // namespace vt::runner
