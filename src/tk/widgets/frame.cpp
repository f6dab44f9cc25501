/*
 * Builds a container that is either a plain coloured Tk frame or, with a positive corner radius, a
 * frame with a canvas behind its children that carries the rounded shape. An empty canvas_ marks
 * the plain kind, and later colour changes branch on it.
 */
#include "tk/widgets/frame.h"

#include "tk/widgets/canvas_shapes.h"

namespace quorvel::tk {

Frame::Frame(Widget& parent, const FrameOptions& options)
    : Widget(parent.interp(), parent.child_path(), resolve_colour(options.fg_color, parent)),
      parent_bg_(parent.content_bg()),
      corner_radius_(options.corner_radius) {
  std::vector<Obj> words{"frame", path(), "-borderwidth", 0, "-highlightthickness", 0};
  if (options.width > 0) words.insert(words.end(), {"-width", options.width});
  if (options.height > 0) words.insert(words.end(), {"-height", options.height});
  if (corner_radius_ <= 0) {
    words.insert(words.end(), {"-background", content_bg()});
    interp().call(words);
    return;
  }
  // The frame itself shows the parent's colour in the corners; the rounded
  // shape is drawn on a canvas placed behind the children.
  words.insert(words.end(), {"-background", parent_bg_});
  interp().call(words);
  canvas_ = path() + ".shape";
  interp().call({"canvas", canvas_, "-background", parent_bg_, "-borderwidth", 0, "-highlightthickness", 0,
                 "-width", 1, "-height", 1});
  interp().call({"place", canvas_, "-x", 0, "-y", 0, "-relwidth", 1, "-relheight", 1});
  interp().call({"lower", canvas_});
  // The first Configure event paints the shape, since the size is not known before; each later one
  // repaints it at the new size.
  bind(
      "<Configure>", [this](const Args& a) { redraw(std::stoi(a.at(0)), std::stoi(a.at(1))); }, {"%w", "%h"},
      canvas_);
}

void Frame::set_fg_color(const std::string& colour) {
  // Stored first, since redraw() reads content_bg() on the next resize; before the first Configure
  // event no shape exists and the itemconfigure below changes nothing.
  set_content_bg(colour);
  if (canvas_.empty()) {
    configure({"-background", colour});
    return;
  }
  interp().call({canvas_, "itemconfigure", "shape", "-fill", colour});
}

void Frame::redraw(int width, int height) {
  interp().call({canvas_, "delete", "shape"});
  draw_rounded_rect(interp(), canvas_, 0, 0, width, height, corner_radius_, content_bg(), "shape");
}

}  // namespace quorvel::tk
