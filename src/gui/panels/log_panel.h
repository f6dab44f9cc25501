#pragma once
// The log panel: a rounded card with the heading ">_ 系統日誌" and a text
// area with the newest lines, coloured by level.
//
// Bounded, so that a whole backup's worth of lines (one per verified file)
// never slows the window: the area keeps the newest kMaxLines lines, and a
// message longer than kMaxShownBytes is shown cut with a mark. The console
// echo of the bus keeps every line whole.
//
// UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/text_box.h"
#include "utils/logger.h"

namespace quorvel {

class LogPanel {
 public:
  static constexpr int kMaxLines = 5000;
  static constexpr size_t kMaxShownBytes = 2000;

  // Builds the panel inside `parent` and writes the banner line.
  explicit LogPanel(tk::Widget& parent);

  // Places the panel's frame in the parent's grid, options unchanged.
  void grid(const std::vector<tk::Obj>& options);
  // Appends "[{level}] {msg}" and a line break, coloured by level, and
  // scrolls to the end.
  void log(const std::string& msg, const std::string& level = "INFO");
  // The same for many records at once: one insert, one trim, one scroll.
  void log_batch(const std::vector<LogRecord>& records);
  void clear();

  tk::Frame& frame() { return *frame_; }
  tk::TextBox& log_textbox() { return *log_textbox_; }

  // The levels with a colour of their own; any other level shows in the
  // text area's default green.
  static const std::vector<std::pair<std::string, std::string>>& level_colours();
  // The message as the panel shows it: whole, or its first kMaxShownBytes
  // (never splitting a character) and a mark with the full length.
  static std::string shown_message(const std::string& msg);

 private:
  static std::string tag_of(const std::string& level);
  void trim();

  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Label> heading_;
  std::unique_ptr<tk::TextBox> log_textbox_;
};

}  // namespace quorvel
