// PNG through cairo: the same scene as the SVG, rasterised with
// anti-aliasing at twice the size for sharp text on today's screens.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "runner/errors.h"
#include "runner/plot.h"

namespace vt::runner {

namespace {

// Every scene coordinate is multiplied by this once, through cairo_scale, so a 400 by 300 scene
// becomes an 800 by 600 pixel image.
constexpr double kScale = 2;

// These deleters let unique_ptr destroy the surface and the context on every exit from writePng,
// including the two throws.
struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
struct ContextCloser {
    void operator()(cairo_t* c) const noexcept { cairo_destroy(c); }
};

// Only a seven-character "#rrggbb" is read. For example, "#ff8000" gives 1, about 0.502 and 0.
// Anything else, including an empty string or a colour name, paints black.
void setColor(cairo_t* cr, const std::string& hex) {
    unsigned r = 0, g = 0, b = 0;
    if (hex.size() == 7 && std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b) == 3)
        cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
    else
        cairo_set_source_rgb(cr, 0, 0, 0);
}

// cairo_save and cairo_restore keep the font, the colour, the translation and the rotation local
// to this one text, so shapes drawn after it are unaffected.
void drawText(cairo_t* cr, const PlotText& t) {
    cairo_save(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, t.size);
    setColor(cr, t.color);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, t.text.c_str(), &extents);
    // This reproduces SVG's text-anchor. End moves the text left by its whole advance and Middle
    // by half, so the anchor point falls at the text's end or centre.
    const double shift = t.anchor == Anchor::Start ? 0 : t.anchor == Anchor::Middle ? extents.x_advance / 2
                                                                                      : extents.x_advance;
    // Translating to the anchor before rotating turns a vertical label about its own baseline
    // point, as rotate(-90 x y) does in the SVG.
    cairo_translate(cr, t.x, t.y);
    if (t.vertical) cairo_rotate(cr, -M_PI / 2);
    cairo_move_to(cr, -shift, 0);
    cairo_show_text(cr, t.text.c_str());
    cairo_restore(cr);
}

}  // namespace

void writePng(const std::string& path, const PlotScene& scene) {
    // ceil makes a fractional size round up instead of cropping. A width of 300.4 scales to 600.8
    // and becomes 601 pixels.
    const int width = static_cast<int>(std::ceil(scene.width * kScale));
    const int height = static_cast<int>(std::ceil(scene.height * kScale));
    std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    // A failed image surface, for example one with an impossible size, is reported through its
    // status rather than as a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw RunError(Exit::outputFailed, "cannot draw plot file \"" + path + "\": " +
                                               cairo_status_to_string(cairo_surface_status(surface.get())));
    std::unique_ptr<cairo_t, ContextCloser> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    cairo_scale(cr, kScale, kScale);
    // RGB24 has no alpha channel, so the whole surface is painted white before any shape is drawn.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // Each group is drawn in the same order as the SVG writer uses: fills, lines, outlines,
    // curves, texts. Later groups paint over earlier ones.
    for (const PlotGroup& g : scene.groups) {
        for (const PlotRect& r : g.rects) {
            if (r.fill.empty()) continue;
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            setColor(cr, r.fill);
            cairo_fill(cr);
        }
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        for (const PlotLine& l : g.lines) {
            setColor(cr, l.color);
            cairo_set_line_width(cr, l.width);
            cairo_move_to(cr, l.x1, l.y1);
            cairo_line_to(cr, l.x2, l.y2);
            cairo_stroke(cr);
        }
        // Outlines are drawn in a second pass so they lie over the grid lines. Their width is
        // fixed at 1 scene unit, which is 2 pixels at kScale.
        for (const PlotRect& r : g.rects) {
            if (r.stroke.empty()) continue;
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            setColor(cr, r.stroke);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        // Round joins match the stroke-linejoin="round" written to the SVG.
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (const PlotPolyline& c : g.curves) {
            if (c.points.empty()) continue;
            setColor(cr, c.color);
            cairo_set_line_width(cr, c.width);
            cairo_move_to(cr, c.points.front().first, c.points.front().second);
            for (const auto& [x, y] : c.points) cairo_line_to(cr, x, y);
            cairo_stroke(cr);
        }
        for (const PlotText& t : g.texts) drawText(cr, t);
    }
    // The flush makes sure all pending drawing has reached the image data before it is encoded as
    // PNG.
    cairo_surface_flush(surface.get());
    const cairo_status_t written = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (written != CAIRO_STATUS_SUCCESS)
        throw RunError(Exit::outputFailed, "cannot write plot file \"" + path + "\": " + cairo_status_to_string(written));
}

}  // namespace vt::runner
