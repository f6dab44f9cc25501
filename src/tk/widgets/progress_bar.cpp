/*
 * Paints a track and a filled part on one canvas, clearing and redrawing both from the stored
 * fraction, colours and size whenever one of them changes.
 */
#include "tk/widgets/progress_bar.h"

#include <algorithm>
#include <cmath>

#include "tk/widgets/canvas_shapes.h"

namespace quorvel::tk {

ProgressBar::ProgressBar(Widget& parent, ProgressBarOptions options)
    : Widget(parent.interp(), parent.child_path(), parent.content_bg()),
      options_(std::move(options)),
      width_(options_.width),
      height_(options_.height) {
  interp().call({"canvas", path(), "-width", width_, "-height", height_, "-background", content_bg(),
                 "-borderwidth", 0, "-highlightthickness", 0});
  // The options' width and height are just the requested size; from the first <Configure> on, the
  // size the layout really gave replaces them.
  bind("<Configure>",
       [this](const Args& a) {
         width_ = std::stoi(a.at(0));
         height_ = std::stoi(a.at(1));
         redraw();
       },
       {"%w", "%h"});
  redraw();
}

void ProgressBar::set(double fraction) {
  // Tested before the clamp, because comparisons with not-a-number are false and std::clamp would
  // hand it back unchanged.
  if (std::isnan(fraction)) fraction = 0;
  fraction_ = std::clamp(fraction, 0.0, 1.0);
  redraw();
}

void ProgressBar::set_progress_color(const std::string& colour) {
  options_.progress_color = colour;
  redraw();
}

void ProgressBar::redraw() {
  interp().call({path(), "delete", "all"});
  draw_rounded_rect(interp(), path(), 0, 0, width_, height_, options_.corner_radius, options_.fg_color,
                    "track");
  // A width of 200 at fraction 0.25 gives a bar 50 pixels wide; at 0 no bar is drawn at all.
  if (fraction_ > 0)
    draw_rounded_rect(interp(), path(), 0, 0, width_ * fraction_, height_, options_.corner_radius,
                      options_.progress_color, "bar");
}

}  // namespace quorvel::tk
