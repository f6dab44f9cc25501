/*
 * Draws a clickable label on a canvas, with its state kept in C++ and painted from scratch on each
 * change. Event handlers and the setters that affect the look update hovered_, enabled_, options_
 * or the size, then call redraw(), which asks background_colour() for the fill. A release over the
 * canvas goes through invoke(), the same path code can call directly.
 */
#include "tk/widgets/button.h"

#include "tk/widgets/canvas_shapes.h"

namespace quorvel::tk {

Button::Button(Widget& parent, ButtonOptions options)
    : Widget(parent.interp(), parent.child_path(), resolve_colour(options.fg_color, parent)),
      options_(std::move(options)),
      parent_bg_(parent.content_bg()) {
  width_ = options_.width;
  if (width_ <= 0) {
    const int text_width =
        std::stoi(interp().call({"font", "measure", interp().font(options_.font), options_.text}));
    // Padding per side is the corner radius but at least 8: a 50-pixel text with radius 6 gives 50
    // + 2 * 8 = 66.
    width_ = text_width + 2 * std::max(8, options_.corner_radius);
  }
  interp().call({"canvas", path(), "-width", width_, "-height", options_.height, "-background", parent_bg_,
                 "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "hand2"});
  redraw();
  bind("<Enter>", [this](const Args&) {
    hovered_ = true;
    redraw();
  });
  bind("<Leave>", [this](const Args&) {
    hovered_ = false;
    redraw();
  });
  // Stretched by its geometry manager, it draws at its real size.
  bind(
      "<Configure>",
      [this](const Args& a) {
        width_ = std::stoi(a.at(0));
        options_.height = std::stoi(a.at(1));
        redraw();
      },
      {"%w", "%h"});
  // A click counts when the button is released over the button.
  bind("<ButtonRelease-1>", [this](const Args&) {
    // Dragging off before the release fires a Leave event, which clears hovered_ and so cancels
    // the click.
    if (hovered_) invoke();
  });
}

void Button::invoke() {
  if (enabled_ && options_.command) options_.command();
}

void Button::set_enabled(bool enabled) {
  enabled_ = enabled;
  configure({"-cursor", enabled ? "hand2" : ""});
  redraw();
}

void Button::set_text(const std::string& text) {
  options_.text = text;
  redraw();
}

void Button::set_colors(std::optional<std::string> fg_color, std::optional<std::string> hover_color) {
  options_.fg_color = std::move(fg_color);
  options_.hover_color = std::move(hover_color);
  redraw();
}

std::string Button::background_colour() const {
  // hovered_ is tracked while disabled too, so a button enabled under the pointer shows its hover
  // colour at once.
  if (enabled_ && hovered_ && options_.hover_color) return *options_.hover_color;
  return options_.fg_color ? *options_.fg_color : parent_bg_;
}

void Button::redraw() {
  // The shape must be drawn before the text, as later canvas items lie on top.
  interp().call({path(), "delete", "all"});
  draw_rounded_rect(interp(), path(), 0, 0, width_, options_.height, options_.corner_radius,
                    background_colour(), "shape");
  interp().call({path(), "create", "text", width_ / 2.0, options_.height / 2.0, "-text", options_.text,
                 "-font", interp().font(options_.font), "-fill",
                 enabled_ ? options_.text_color : options_.text_color_disabled, "-tags", "label"});
}

}  // namespace quorvel::tk
