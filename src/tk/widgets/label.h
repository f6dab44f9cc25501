#pragma once
// A text label in the theme's colours. UI thread only.

#include <optional>
#include <string>

#include "tk/theme.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct LabelOptions {
  std::string text;
  FontDef font = F_BODY;
  std::string text_color = C_TEXT;
  std::optional<std::string> fg_color;  // nothing: transparent
  std::string anchor = "w";
  std::string justify = "left";
  int wraplength = 0;  // pixels; 0 = no wrapping
};

class Label : public Widget {
 public:
  Label(Widget& parent, const LabelOptions& options);
  void set_text(const std::string& text);
  std::string text();
  void set_text_color(const std::string& colour);
};

}  // namespace quorvel::tk
