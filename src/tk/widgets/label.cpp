/*
 * Creates a Tk label as a fresh child of the parent and keeps no copy of its state. Later text and
 * colour changes go straight to the Tk widget through configure(), and text() asks Tk for the
 * current value.
 */
#include "tk/widgets/label.h"

namespace quorvel::tk {

Label::Label(Widget& parent, const LabelOptions& options)
    : Widget(parent.interp(), parent.child_path(), resolve_colour(options.fg_color, parent)) {
  // The base constructor has already stored the resolved colour, so content_bg() here is the
  // label's own colour or, without one, the parent's.
  interp().call({"label",
                 path(),
                 "-text",
                 options.text,
                 "-font",
                 interp().font(options.font),
                 "-foreground",
                 options.text_color,
                 "-background",
                 content_bg(),
                 "-anchor",
                 options.anchor,
                 "-justify",
                 options.justify,
                 "-wraplength",
                 options.wraplength,
                 "-borderwidth",
                 0,
                 "-highlightthickness",
                 0,
                 "-padx",
                 0,
                 "-pady",
                 0});
}

void Label::set_text(const std::string& text) { configure({"-text", text}); }

std::string Label::text() { return cget("-text"); }

void Label::set_text_color(const std::string& colour) { configure({"-foreground", colour}); }

}  // namespace quorvel::tk
