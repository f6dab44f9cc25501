/*
 * Paints the on and off looks of a toggle's 20 by 20 mark from rounded rectangles and a tick line.
 */
#include "tk/widgets/check_box.h"

#include "tk/widgets/canvas_shapes.h"

namespace quorvel::tk {

// Drawn here because virtual calls made during Toggle's constructor would not reach this
// draw_mark().
CheckBox::CheckBox(Widget& parent, ToggleOptions options) : Toggle(parent, std::move(options), 20, 20) {
  redraw();
}

void CheckBox::draw_mark() {
  const double s = mark_width();
  if (get()) {
    draw_rounded_rect(interp(), mark(), 0, 0, s, s, 5, active_colour(), "box");
    interp().call({mark(), "create", "line", 5.0, 10.0, 9.0, 14.0, 15.0, 6.0, "-fill", C_TEXT, "-width", 2,
                   "-capstyle", "round", "-joinstyle", "round", "-tags", "tick"});
  } else {
    // An outlined square: the border colour, with the background inside.
    draw_rounded_rect(interp(), mark(), 0, 0, s, s, 5, options().off_color, "box");
    // Inset 2 and radius 5 - 2 = 3 keep the border even around the corners.
    draw_rounded_rect(interp(), mark(), 2, 2, s - 2, s - 2, 3, content_bg(), "box");
  }
}

}  // namespace quorvel::tk
