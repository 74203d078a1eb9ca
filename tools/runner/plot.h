// Plots of a run's rows: one panel per unit (per variable when there are
// few), inputs in a panel of their own, a shared time axis.
#pragma once

#include <string>

#include "runner/plot_scene.h"
#include "runner/results.h"

namespace vt::runner {

// Column order decides panel order; String columns are left out (and
// named under the title), parameters that never change are a line of the
// legend rather than a panel.
PlotScene layOutPlot(const std::string& title, const Results& results);

// Why a plot cannot be written to this path (its name ends in neither
// .svg nor .png, in any case), or an empty text.
std::string plotFormatProblem(const std::string& path);

// PNG when the path ends in ".png" (any case), SVG otherwise. Throws
// RunError(Exit::outputFailed) naming the file.
void writePlot(const std::string& path, const std::string& title, const Results& results);

void writeSvg(const std::string& path, const PlotScene& scene);
void writePng(const std::string& path, const PlotScene& scene);

// Shortens a text to at most `maxChars` characters (UTF-8 aware) by an
// ellipsis in the middle, keeping both ends, which tell names apart best.
std::string fitText(const std::string& text, std::size_t maxChars);

}  // namespace vt::runner
