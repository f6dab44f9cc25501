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

 private:
  void update(const std::string& first, const std::string& last);
  int row_;
  int column_;
  bool shown_ = false;
  std::string scroll_command_;
};

}  // namespace quorvel::tk
