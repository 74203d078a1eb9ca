#include "runner/results.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "runner/errors.h"

namespace vt::runner {

std::string formatNumber(double value, VarType type) {
    if (type != VarType::Real) return std::to_string(static_cast<long long>(value));
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest text that reads back as the same double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

CsvWriter::CsvWriter(const std::string& path, const std::vector<Column>& columns) : path_(path) {
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "w");
    if (file_ == nullptr)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path + "\": " + std::strerror(errno));
    std::string header = "time";
    for (const Column& c : columns) header += "," + csvField(c.name);
    header += '\n';
    if (std::fputs(header.c_str(), file_) < 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
}

CsvWriter::~CsvWriter() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void CsvWriter::writeLastRow(const Results& results) {
    const std::size_t row = results.times.size() - 1;
    std::string line = formatNumber(results.times[row], VarType::Real);
    for (const Column& c : results.columns) {
        line += ',';
        line += c.type == VarType::String ? csvField(c.texts[row]) : formatNumber(c.numbers[row], c.type);
    }
    line += '\n';
    if (std::fputs(line.c_str(), file_) < 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
}

void CsvWriter::close() {
    if (file_ == nullptr) return;
    const bool failed = std::ferror(file_) != 0;
    const int closed = file_ == stdout ? std::fflush(file_) : std::fclose(file_);
    file_ = nullptr;
    if (failed || closed != 0)
        throw RunError(Exit::outputFailed, "cannot write output file \"" + path_ + "\": " + std::strerror(errno));
}

void printTable(std::FILE* out, const std::string& title, const Results& results) {
    if (!title.empty()) std::fprintf(out, "%s\n", title.c_str());
    std::vector<std::string> header{"time"};
    for (const Column& c : results.columns) header.push_back(c.name);
    std::vector<std::size_t> width(header.size(), 12);
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = std::max(width[i], header[i].size());
    auto cell = [&](const Column& c, std::size_t row) {
        if (c.type == VarType::String) return c.texts[row];
        if (c.type != VarType::Real) return formatNumber(c.numbers[row], c.type);
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.6g", c.numbers[row]);
        return std::string(buffer);
    };
    for (std::size_t row = 0; row < results.times.size(); ++row)
        for (std::size_t i = 0; i < results.columns.size(); ++i)
            width[i + 1] = std::max(width[i + 1], cell(results.columns[i], row).size());

    std::string line;
    for (std::size_t i = 0; i < header.size(); ++i)
        line += (i ? "  " : "") + std::string(width[i] - header[i].size(), ' ') + header[i];
    std::fprintf(out, "%s\n", line.c_str());
    for (std::size_t row = 0; row < results.times.size(); ++row) {
        char t[40];
        std::snprintf(t, sizeof t, "%.6g", results.times[row]);
        line = std::string(width[0] - std::min(width[0], std::strlen(t)), ' ') + t;
        for (std::size_t i = 0; i < results.columns.size(); ++i) {
            const std::string v = cell(results.columns[i], row);
            line += "  " + std::string(width[i + 1] - std::min(width[i + 1], v.size()), ' ') + v;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}

namespace {

std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML 1.0.
                out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? '?' : c;
        }
    }
    return out;
}

// 1, 2 or 5 times a power of ten, near range / wanted.
double niceStep(double range, int wanted) {
    const double raw = range / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double fraction = raw / power;
    const double nice = fraction < 1.5 ? 1 : fraction < 3.5 ? 2 : fraction < 7.5 ? 5 : 10;
    return nice * power;
}

std::string tickLabel(double value, double step) {
    if (std::fabs(value) < step * 1e-9) value = 0;  // no "-0" or "1e-17"
    char buffer[40];
    const double magnitude = std::max(std::fabs(value), step);
    if (magnitude >= 1e6 || magnitude < 1e-4) {
        std::snprintf(buffer, sizeof buffer, "%.3g", value);
    } else {
        const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    }
    return buffer;
}

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void add(double v) {
        if (!std::isfinite(v)) return;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    void settle() {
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

const char* const kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

}  // namespace

void writeSvgPlot(const std::string& path, const std::string& title, const Results& results) {
    const double width = 960, height = 540;
    const double left = 80, right = 200, top = 50, bottom = 60;
    const double plotW = width - left - right, plotH = height - top - bottom;

    std::vector<const Column*> plotted;
    for (const Column& c : results.columns)
        if (c.type != VarType::String) plotted.push_back(&c);

    Range xr, yr;
    for (double t : results.times) xr.add(t);
    for (const Column* c : plotted)
        for (double v : c->numbers) yr.add(v);
    xr.settle();
    yr.settle();
    const double yPad = (yr.high - yr.low) * 0.05;
    yr.low -= yPad;
    yr.high += yPad;

    auto px = [&](double t) { return left + (t - xr.low) / (xr.high - xr.low) * plotW; };
    auto py = [&](double v) { return top + (yr.high - v) / (yr.high - yr.low) * plotH; };

    std::ostringstream svg;
    svg.precision(6);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << left + plotW / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">"
        << xmlEscape(title) << "</text>\n";

    // Grid and ticks.
    const double xStep = niceStep(xr.high - xr.low, 8);
    const double yStep = niceStep(yr.high - yr.low, 6);
    svg << "<g stroke=\"#e0e0e0\" stroke-width=\"1\">\n";
    for (double t = std::ceil(xr.low / xStep - 1e-9) * xStep; t <= xr.high + xStep * 1e-9; t += xStep)
        svg << "<line x1=\"" << px(t) << "\" y1=\"" << top << "\" x2=\"" << px(t) << "\" y2=\"" << top + plotH << "\"/>\n";
    for (double v = std::ceil(yr.low / yStep - 1e-9) * yStep; v <= yr.high + yStep * 1e-9; v += yStep)
        svg << "<line x1=\"" << left << "\" y1=\"" << py(v) << "\" x2=\"" << left + plotW << "\" y2=\"" << py(v) << "\"/>\n";
    svg << "</g>\n<g fill=\"#333\">\n";
    for (double t = std::ceil(xr.low / xStep - 1e-9) * xStep; t <= xr.high + xStep * 1e-9; t += xStep)
        svg << "<text x=\"" << px(t) << "\" y=\"" << top + plotH + 18 << "\" text-anchor=\"middle\">"
            << tickLabel(t, xStep) << "</text>\n";
    for (double v = std::ceil(yr.low / yStep - 1e-9) * yStep; v <= yr.high + yStep * 1e-9; v += yStep)
        svg << "<text x=\"" << left - 8 << "\" y=\"" << py(v) + 4 << "\" text-anchor=\"end\">" << tickLabel(v, yStep)
            << "</text>\n";
    svg << "<text x=\"" << left + plotW / 2 << "\" y=\"" << height - 15 << "\" text-anchor=\"middle\">time</text>\n"
        << "</g>\n";
    // Axes: the frame of the plot area, with tick marks on two sides.
    svg << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"none\" stroke=\"#333\" stroke-width=\"1\"/>\n<g stroke=\"#333\">\n";
    for (double t = std::ceil(xr.low / xStep - 1e-9) * xStep; t <= xr.high + xStep * 1e-9; t += xStep)
        svg << "<line x1=\"" << px(t) << "\" y1=\"" << top + plotH << "\" x2=\"" << px(t) << "\" y2=\"" << top + plotH + 5 << "\"/>\n";
    for (double v = std::ceil(yr.low / yStep - 1e-9) * yStep; v <= yr.high + yStep * 1e-9; v += yStep)
        svg << "<line x1=\"" << left - 5 << "\" y1=\"" << py(v) << "\" x2=\"" << left << "\" y2=\"" << py(v) << "\"/>\n";
    svg << "</g>\n";

    // Curves. Long runs keep, per pixel column, the first, lowest, highest
    // and last point, which draws the same envelope with far fewer points.
    const std::size_t n = results.times.size();
    const auto buckets = static_cast<std::size_t>(plotW);
    for (std::size_t ci = 0; ci < plotted.size(); ++ci) {
        const Column& c = *plotted[ci];
        const char* color = kColors[ci % (sizeof kColors / sizeof kColors[0])];
        std::vector<std::size_t> keep;
        if (n <= 4 * buckets) {
            for (std::size_t i = 0; i < n; ++i) keep.push_back(i);
        } else {
            std::size_t i = 0;
            while (i < n) {
                const auto bucket = static_cast<std::size_t>((px(results.times[i]) - left) / plotW * static_cast<double>(buckets));
                std::size_t j = i, lo = i, hi = i;
                while (j < n && static_cast<std::size_t>((px(results.times[j]) - left) / plotW * static_cast<double>(buckets)) == bucket) {
                    if (c.numbers[j] < c.numbers[lo]) lo = j;
                    if (c.numbers[j] > c.numbers[hi]) hi = j;
                    ++j;
                }
                std::vector<std::size_t> picks{i, lo, hi, j - 1};
                std::sort(picks.begin(), picks.end());
                picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
                keep.insert(keep.end(), picks.begin(), picks.end());
                i = j;
            }
        }
        // Non-finite values break the curve instead of bending it off the chart.
        std::ostringstream points;
        points.precision(6);
        auto flush = [&]() {
            const std::string p = points.str();
            if (!p.empty())
                svg << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"1.8\" points=\"" << p << "\"/>\n";
            points.str("");
        };
        for (std::size_t i : keep) {
            const double v = c.numbers[i];
            if (!std::isfinite(v)) {
                flush();
                continue;
            }
            points << px(results.times[i]) << ',' << py(v) << ' ';
        }
        flush();
    }

    // Legend.
    const double lx = left + plotW + 20;
    for (std::size_t ci = 0; ci < plotted.size(); ++ci) {
        const double ly = top + 10 + 22 * static_cast<double>(ci);
        svg << "<line x1=\"" << lx << "\" y1=\"" << ly << "\" x2=\"" << lx + 28 << "\" y2=\"" << ly << "\" stroke=\""
            << kColors[ci % (sizeof kColors / sizeof kColors[0])] << "\" stroke-width=\"3\"/>\n"
            << "<text x=\"" << lx + 36 << "\" y=\"" << ly + 4 << "\">" << xmlEscape(plotted[ci]->name) << "</text>\n";
    }
    if (plotted.empty())
        svg << "<text x=\"" << left + plotW / 2 << "\" y=\"" << top + plotH / 2
            << "\" text-anchor=\"middle\">no numeric outputs</text>\n";
    svg << "</svg>\n";

    std::ofstream out(path, std::ios::binary);
    out << svg.str();
    out.close();
    if (!out) throw RunError(Exit::outputFailed, "cannot write plot file \"" + path + "\"");
}

std::string pathForInstance(const std::string& path, const std::string& instanceName, int instanceCount) {
    if (instanceCount <= 1 || path.empty()) return path;
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + instanceName;
    return path.substr(0, dot) + "-" + instanceName + path.substr(dot);
}

}  // namespace vt::runner
