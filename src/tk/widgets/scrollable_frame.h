#pragma once
// A rounded frame whose contents scroll vertically; children go into
// content(). The mouse wheel scrolls it while the pointer is over it or
// over anything inside it.
// UI thread only.

#include <memory>
#include <optional>
#include <string>

#include "tk/theme.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/scrollbar.h"

namespace quorvel::tk {

struct ScrollableFrameOptions {
  std::optional<std::string> fg_color = std::string(C_CARD);
  int corner_radius = 12;
  int width = 200;
  int height = 200;
};

class ScrollableFrame : public Frame {
 public:
  ScrollableFrame(Widget& parent, const ScrollableFrameOptions& options = {});
  // The parent for the scrolled children.
  Widget& content() { return *content_; }
  void scroll_to_top();
  // Scrolls by `units` lines (negative: up).
  void scroll(int units);
  // Whether the Tk window is this frame's scrolled area or inside it.
  bool holds(const std::string& tk_path) const;
  // The visible part, as the fractions first and last.
  std::pair<double, double> view();
  // Once the content's new size is known, shows it from `first` (a
  // fraction of its height) on, as far as it reaches.
  void keep_view_at(double first);

 private:
  class Content;
  void bind_wheel();
  std::string canvas_;
  std::unique_ptr<Widget> content_;
  std::unique_ptr<AutoScrollbar> scrollbar_;
};

}  // namespace quorvel::tk
