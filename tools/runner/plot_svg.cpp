/*
 * Writes a PlotScene as an SVG document that looks like the PNG writer's output. The whole
 * document is built in an ostringstream first. Each group becomes a <g> whose class comes from its
 * kind and whose data-label comes from its label. Inside a group, shapes are written in the same
 * pass order as the PNG writer uses. The text is written to the file in one go, and RunError is
 * thrown if the stream ends up failed. Kinds, labels and text are escaped; colours and numbers are
 * written as given.
 */
#include <fstream>
#include <sstream>

#include "runner/errors.h"
#include "runner/plot.h"

namespace vt::runner {

namespace {

// This replaces XML's special characters and turns control characters other than tab into '?'. For
// example, "a<b\n" becomes "a&lt;b?". Bytes 0x80 and above pass through unchanged, so UTF-8 text
// survives.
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

// The final return covers any value outside the three enumerators.
const char* anchorName(Anchor a) {
    switch (a) {
        case Anchor::Start: return "start";
        case Anchor::Middle: return "middle";
        case Anchor::End: return "end";
    }
    return "start";
}

}  // namespace

void writeSvg(const std::string& path, const PlotScene& scene) {
    std::ostringstream svg;
    // Every number is written with six significant digits, so 123.456789 appears as 123.457.
    svg.precision(6);
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << scene.width << "\" height=\"" << scene.height
        << "\" viewBox=\"0 0 " << scene.width << ' ' << scene.height
        << "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    for (const PlotGroup& g : scene.groups) {
        svg << "<g class=\"" << xmlEscape(g.kind) << "\"";
        if (!g.label.empty()) svg << " data-label=\"" << xmlEscape(g.label) << "\"";
        svg << ">\n";
        // One helper serves both rectangle passes. Fill-only rectangles get no stroke attribute,
        // and outline-only ones get fill="none".
        auto rect = [&](const PlotRect& r, const std::string& fill, const std::string& stroke) {
            svg << "<rect x=\"" << r.x << "\" y=\"" << r.y << "\" width=\"" << r.width << "\" height=\"" << r.height
                << "\" fill=\"" << fill << "\"" << (stroke.empty() ? "" : " stroke=\"" + stroke + "\"") << "/>\n";
        };
        for (const PlotRect& r : g.rects)
            if (!r.fill.empty()) rect(r, r.fill, "");
        for (const PlotLine& l : g.lines)
            svg << "<line x1=\"" << l.x1 << "\" y1=\"" << l.y1 << "\" x2=\"" << l.x2 << "\" y2=\"" << l.y2
                << "\" stroke=\"" << l.color << "\" stroke-width=\"" << l.width << "\"/>\n";
        // Outlines come after the lines so that a panel frame covers the grid lines that end on
        // it.
        for (const PlotRect& r : g.rects)
            if (!r.stroke.empty()) rect(r, "none", r.stroke);
        for (const PlotPolyline& c : g.curves) {
            svg << "<polyline fill=\"none\" stroke=\"" << c.color << "\" stroke-width=\"" << c.width
                << "\" stroke-linejoin=\"round\" points=\"";
            // Each point is written as "x,y " with a trailing space. A curve with no points gives
            // points="".
            for (const auto& [x, y] : c.points) svg << x << ',' << y << ' ';
            svg << "\"/>\n";
        }
        for (const PlotText& t : g.texts) {
            svg << "<text x=\"" << t.x << "\" y=\"" << t.y << "\" text-anchor=\"" << anchorName(t.anchor) << "\"";
            // 13 is the font-size set on the root element, so only other sizes need their own
            // attribute.
            if (t.size != 13) svg << " font-size=\"" << t.size << "\"";
            svg << " fill=\"" << t.color << "\"";
            // Rotating about the text's own anchor point turns it a quarter to the left in place,
            // reading upwards.
            if (t.vertical) svg << " transform=\"rotate(-90 " << t.x << ' ' << t.y << ")\"";
            svg << ">" << xmlEscape(t.text);
            // A shortened name shows in full where the viewer offers tooltips.
            if (!t.fullText.empty()) svg << "<title>" << xmlEscape(t.fullText) << "</title>";
            svg << "</text>\n";
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";

    // Binary mode writes the "\n" line ends exactly as they are.
    std::ofstream out(path, std::ios::binary);
    out << svg.str();
    // Closing before the check means a failure while flushing the last bytes shows up in the
    // stream state.
    out.close();
    if (!out) throw RunError(Exit::outputFailed, "cannot write plot file \"" + path + "\"");
}

}  // namespace vt::runner
