#pragma once
// The log panel: a rounded card with the heading ">_ 系統日誌" and a text
// area that keeps every line written since the last clear, coloured by level.
//
// UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/text_box.h"

namespace quorvel {

class LogPanel {
 public:
  // Builds the panel inside `parent` and writes the banner line.
  explicit LogPanel(tk::Widget& parent);

  // Places the panel's frame in the parent's grid, options unchanged.
  void grid(const std::vector<tk::Obj>& options);
  // Appends "[{level}] {msg}" and a line break, coloured by level, and
  // scrolls to the end.
  void log(const std::string& msg, const std::string& level = "INFO");
  void clear();

  tk::Frame& frame() { return *frame_; }
  tk::TextBox& log_textbox() { return *log_textbox_; }

  // The levels with a colour of their own; any other level shows in the
  // text area's default green.
  static const std::vector<std::pair<std::string, std::string>>& level_colours();

 private:
  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Label> heading_;
  std::unique_ptr<tk::TextBox> log_textbox_;
};

}  // namespace quorvel
