#pragma once
// A read-only multi-line text area with colour tags and a scroll bar shown
// when needed. UI thread only.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tk/theme.h"
#include "tk/widgets/scrollbar.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct TextBoxOptions {
  std::string fg_color = C_SKETCH_BLACK;
  std::string text_color = C_TEXT;
  FontDef font = F_MONO;
};

class TextBox : public Widget {
 public:
  TextBox(Widget& parent, const TextBoxOptions& options);
  void tag_configure(const std::string& tag, const std::string& foreground);
  // Appends text at the end, marked with `tag` ("" = no tag).
  void append(const std::string& text, const std::string& tag = "");
  // Appends several pieces (text, tag; "" = no tag) with one insert.
  void append_pieces(const std::vector<std::pair<std::string, std::string>>& pieces);
  // The number of lines of text (the final line break Tk keeps not counted).
  int line_count();
  // Deletes the first `count` lines.
  void delete_first_lines(int count);
  void see_end();
  // Whether the view shows the end of the text. From Tk's own report of the
  // view's last change, without asking the widget (which lays it out); only
  // after a user's scroll that Tk has not reported yet is it asked.
  bool shows_end();
  void clear();
  // The whole text (Tk keeps a final line break after the last line).
  std::string text();
  // The tags at the start of line `line` (1-based).
  std::vector<std::string> tags_at_line(int line);
  // The text widget's path (for tests and tag queries).
  const std::string& text_path() const { return text_; }

 private:
  // Edits need the widget enabled; the user may select but not type.
  void edit(const std::vector<Obj>& words);
  std::string text_;
  std::unique_ptr<AutoScrollbar> scrollbar_;
  bool view_touched_ = false;  // the user scrolled since the widget was last asked
};

}  // namespace quorvel::tk
