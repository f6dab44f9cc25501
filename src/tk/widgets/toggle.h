#pragma once
// The common part of the switch and the check box: a small canvas-drawn
// control with a text beside it, on or off, clickable on both. UI thread only.

#include <functional>
#include <string>

#include "tk/theme.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct ToggleOptions {
  std::string text;
  bool on = false;
  std::string progress_color = C_ACCENT_BLUE;  // the "on" colour
  std::string off_color = C_BTN_GRAY;
  std::string text_color = C_TEXT;
  FontDef font = F_BODY;
  std::function<void(bool)> command;  // after a change by the user
};

class Toggle : public Widget {
 public:
  bool get() const { return on_; }
  // Sets the state without running the command.
  void set(bool on);
  // Flips the state and runs the command, unless disabled (what a click does).
  void toggle();
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_; }

 protected:
  Toggle(Widget& parent, ToggleOptions options, int mark_width, int mark_height);
  virtual void draw_mark() = 0;
  const ToggleOptions& options() const { return options_; }
  const std::string& mark() const { return mark_; }
  int mark_width() const { return mark_width_; }
  int mark_height() const { return mark_height_; }
  // The "on" colour, dimmed while disabled.
  std::string active_colour() const;
  void redraw();

 private:
  // A click counts when the button is released over the element (mark or
  // text) it was pressed on: pressed, dragged away and released is no click.
  void bind_click(const std::string& element);

  ToggleOptions options_;
  std::string mark_;
  std::string label_;
  int mark_width_;
  int mark_height_;
  bool on_;
  bool enabled_ = true;
  std::string pointer_over_;  // the element under the pointer, "" when none
};

}  // namespace quorvel::tk
