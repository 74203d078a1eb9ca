// A drawing as a list of simple shapes in pixel coordinates (y down), so
// that one layout serves every file format the runner writes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt::runner {

enum class Anchor { Start, Middle, End };

struct PlotLine {
    double x1, y1, x2, y2;
    std::string color;
    double width = 1;
};

// Consecutive points joined; a curve with gaps is several of these.
struct PlotPolyline {
    std::vector<std::pair<double, double>> points;
    std::string color;
    double width = 1.8;
};

struct PlotRect {
    double x, y, width, height;
    std::string fill;    // empty: none
    std::string stroke;  // empty: none
};

struct PlotText {
    double x, y;  // the baseline point the anchor refers to
    std::string text;
    Anchor anchor = Anchor::Start;
    double size = 13;
    std::string color = "#333333";
    bool vertical = false;  // turned a quarter to the left, reading upwards
    std::string fullText{};  // the untruncated text when `text` was shortened
};

// Shapes of one part of the drawing (the title, one panel), drawn in order:
// rectangles' fills, lines, rectangles' outlines (over the grid), curves,
// texts.
struct PlotGroup {
    std::string kind;   // "title", "panel"
    std::string label;  // a panel's axis label
    std::vector<PlotRect> rects;
    std::vector<PlotLine> lines;
    std::vector<PlotPolyline> curves;
    std::vector<PlotText> texts;
};

struct PlotScene {
    double width = 0;
    double height = 0;
    std::vector<PlotGroup> groups;
};

}  // namespace vt::runner
