/*
 * Picks the plot format from the path's ending, compared in lower case, and hands the laid-out
 * scene to the SVG or PNG writer. plotFormatProblem lets a caller reject a path up front;
 * writePlot itself writes SVG for any path not ending in .png.
 */
#include <algorithm>
#include <cctype>

#include "runner/plot.h"

namespace vt::runner {

namespace {
// The whole path is lowered first, so the extension must be passed in lower case.
bool endsWith(const std::string& path, const char* extension) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string e = extension;
    return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
}
}  // namespace

std::string plotFormatProblem(const std::string& path) {
    if (endsWith(path, ".svg") || endsWith(path, ".png")) return {};
    return "a plot file's name must end in .svg or .png";
}

void writePlot(const std::string& path, const std::string& title, const Results& results) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool png = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
    const PlotScene scene = layOutPlot(title, results);
    if (png) writePng(path, scene);
    else writeSvg(path, scene);
}

}  // namespace vt::runner
