#pragma once
// A frame with a background colour and rounded corners (drawn on a canvas
// behind its children), or a plain transparent frame. UI thread only.

#include <optional>
#include <string>

#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct FrameOptions {
  std::optional<std::string> fg_color;  // nothing: transparent
  int corner_radius = 0;
  int width = 0;  // pixels; 0 = as the contents need
  int height = 0;
};

class Frame : public Widget {
 public:
  // Options are always given: with the parent alone, a Frame parent would
  // pick the (deleted) copy constructor.
  Frame(Widget& parent, const FrameOptions& options);
  // Changes the colour (the rounded shape is redrawn).
  void set_fg_color(const std::string& colour);

 private:
  void redraw(int width, int height);
  std::string canvas_;
  std::string parent_bg_;
  int corner_radius_;
};

}  // namespace quorvel::tk
