#pragma once
// A dark vertical scroll bar that shows itself only while there is something
// to scroll. UI thread only.

#include <string>

#include "tk/widgets/widget.h"

namespace quorvel::tk {

class AutoScrollbar : public Widget {
 public:
  // `target` is the Tk path of the widget it scrolls (its yview); it is
  // shown with `grid` at the given cell of its parent when needed.
  AutoScrollbar(Widget& parent, const std::string& target, int row, int column);
  // The Tcl command to give the target as its -yscrollcommand.
  const std::string& scroll_command() const { return scroll_command_; }
  bool shown() const { return shown_; }
  // Whether the target's view reached its end when it last told us (Tk
  // tells through the scroll command whenever the view or the content
  // changes), so without asking the target; true before it first tells.
  bool view_at_end() const { return view_at_end_; }
  // The target's content was replaced: its view starts at the end again.
  void content_reset() { view_at_end_ = true; }

 private:
  void update(const std::string& first, const std::string& last);
  int row_;
  int column_;
  bool shown_ = false;
  bool view_at_end_ = true;
  std::string scroll_command_;
};

}  // namespace quorvel::tk
