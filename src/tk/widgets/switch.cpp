/*
 * Draws the switch's pill and knob onto the canvas that Toggle provides.
 */
#include "tk/widgets/switch.h"

#include "tk/widgets/canvas_shapes.h"

namespace quorvel::tk {

// The first drawing happens here because draw_mark() cannot reach this class while the base
// constructor runs.
Switch::Switch(Widget& parent, ToggleOptions options) : Toggle(parent, std::move(options), 36, 18) {
  redraw();
}

void Switch::draw_mark() {
  const double h = mark_height();
  const double w = mark_width();
  draw_rounded_rect(interp(), mark(), 0, 0, w, h, h / 2, get() ? active_colour() : options().off_color,
                    "track");
  // With the 36 by 18 mark the knob is 12 wide and starts at x 3 when off, at 21 when on.
  const double knob = h - 6;
  const double x0 = get() ? w - 3 - knob : 3;
  interp().call({mark(), "create", "oval", x0, 3.0, x0 + knob, 3.0 + knob, "-fill", C_TEXT, "-outline", "",
                 "-tags", "knob"});
}

}  // namespace quorvel::tk
