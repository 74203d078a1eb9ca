#include <algorithm>
#include <cctype>

#include "runner/plot.h"

namespace vt::runner {

void writePlot(const std::string& path, const std::string& title, const Results& results) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool png = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
    const PlotScene scene = layOutPlot(title, results);
    if (png) writePng(path, scene);
    else writeSvg(path, scene);
}

}  // namespace vt::runner
