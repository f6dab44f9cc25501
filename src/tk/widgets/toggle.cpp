/*
 * Builds a frame holding a canvas for the mark and, if there is a text, a label beside it. Clicks
 * on either element lead to toggle(), which changes the state through set() and then runs the
 * command. Each visible change ends in redraw(), which clears the canvas and lets the derived
 * class paint it through draw_mark().
 */
#include "tk/widgets/toggle.h"

namespace quorvel::tk {

// Nothing is drawn here, since draw_mark() is pure virtual in this class: the derived constructor
// has to call redraw() once itself.
Toggle::Toggle(Widget& parent, ToggleOptions options, int mark_width, int mark_height)
    : Widget(parent.interp(), parent.child_path(), parent.content_bg()),
      options_(std::move(options)),
      mark_width_(mark_width),
      mark_height_(mark_height),
      on_(options_.on) {
  interp().call({"frame", path(), "-background", content_bg(), "-borderwidth", 0, "-highlightthickness", 0});
  mark_ = path() + ".mark";
  interp().call({"canvas", mark_, "-width", mark_width_, "-height", mark_height_, "-background", content_bg(),
                 "-borderwidth", 0, "-highlightthickness", 0, "-cursor", "hand2"});
  interp().call({"pack", mark_, "-side", "left"});
  // Without a text label_ stays empty, which set_enabled() uses to tell that there is no label to
  // configure.
  if (!options_.text.empty()) {
    label_ = path() + ".text";
    interp().call({"label", label_, "-text", options_.text, "-font", interp().font(options_.font),
                   "-foreground", options_.text_color, "-background", content_bg(), "-borderwidth", 0,
                   "-padx", 0, "-cursor", "hand2"});
    interp().call({"pack", label_, "-side", "left", "-padx", Obj::list({8, 0})});
    bind_click(label_);
  }
  bind_click(mark_);
}

void Toggle::bind_click(const std::string& element) {
  // As with the button: Tk sends the release to the element that was
  // pressed, and a <Leave> when the pointer went off it before.
  bind(
      "<Enter>", [this, element](const Args&) { pointer_over_ = element; }, {}, element);
  bind(
      "<Leave>",
      [this, element](const Args&) {
        // Clears just this element's own entry, so a <Leave> of the mark cannot wipe out the
        // label's <Enter>, or the other way round.
        if (pointer_over_ == element) pointer_over_.clear();
      },
      {}, element);
  bind(
      "<ButtonRelease-1>",
      [this, element](const Args&) {
        if (pointer_over_ == element) toggle();
      },
      {}, element);
}

void Toggle::set(bool on) {
  on_ = on;
  redraw();
}

void Toggle::toggle() {
  // A disabled control still takes the click events but drops them here; set() from the program
  // works regardless.
  if (!enabled_) return;
  set(!on_);
  // Runs after set(), so a command that calls get() sees the new state.
  if (options_.command) options_.command(on_);
}

void Toggle::set_enabled(bool enabled) {
  enabled_ = enabled;
  const char* cursor = enabled ? "hand2" : "";
  interp().call({mark_, "configure", "-cursor", cursor});
  if (!label_.empty())
    interp().call({label_, "configure", "-cursor", cursor, "-foreground",
                   enabled ? options_.text_color : std::string(C_TEXT_DIM)});
  // The on/off state is unchanged, but active_colour() now gives another colour, so the mark must
  // be painted again.
  redraw();
}

std::string Toggle::active_colour() const { return enabled_ ? options_.progress_color : C_TEXT_DIM; }

void Toggle::redraw() {
  interp().call({mark_, "delete", "all"});
  draw_mark();
}

}  // namespace quorvel::tk
