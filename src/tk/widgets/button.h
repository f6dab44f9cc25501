#pragma once
// A flat button drawn on a canvas: rounded background, hover colour, and a
// disabled state in which it ignores clicks. UI thread only.

#include <functional>
#include <optional>
#include <string>

#include "tk/theme.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct ButtonOptions {
  std::string text;
  int width = 140;  // pixels; 0 = fit the text
  int height = 28;
  std::optional<std::string> fg_color = std::string(C_ACCENT_BLUE);  // nothing: transparent
  std::optional<std::string> hover_color;  // nothing: a lighter fg_color is not guessed, no change
  std::string text_color = C_TEXT;
  std::string text_color_disabled = C_TEXT_DIM;
  FontDef font = F_BODY;
  int corner_radius = 6;
  std::function<void()> command;
};

class Button : public Widget {
 public:
  Button(Widget& parent, ButtonOptions options);

  // Runs the command unless the button is disabled (what a click does).
  void invoke();
  void set_enabled(bool enabled);
  bool enabled() const { return enabled_; }
  void set_text(const std::string& text);
  void set_colors(std::optional<std::string> fg_color, std::optional<std::string> hover_color);
  void set_command(std::function<void()> command) { options_.command = std::move(command); }
  bool hovered() const { return hovered_; }

 private:
  void redraw();
  std::string background_colour() const;

  ButtonOptions options_;
  std::string parent_bg_;
  int width_ = 0;
  bool enabled_ = true;
  bool hovered_ = false;
};

}  // namespace quorvel::tk
