/*
 * Puts a Tk text widget and an automatic scroll bar into a frame. The text widget stays disabled
 * between changes, and edit() enables it for the one command that alters the content. Tk reports
 * the view to the scroll bar, and shows_end() answers from that report unless user input has
 * raised view_touched_ since.
 */
#include "tk/widgets/text_box.h"

namespace quorvel::tk {

TextBox::TextBox(Widget& parent, const TextBoxOptions& options)
    : Widget(parent.interp(), parent.child_path(), options.fg_color) {
  interp().call(
      {"frame", path(), "-background", options.fg_color, "-borderwidth", 0, "-highlightthickness", 0});
  text_ = path() + ".text";
  // The requested size is one character by one line, so the text does not push its surroundings
  // apart; the weighted grid cell below stretches it to the room there is.
  interp().call({"text",
                 text_,
                 "-background",
                 options.fg_color,
                 "-foreground",
                 options.text_color,
                 "-font",
                 interp().font(options.font),
                 "-wrap",
                 "char",
                 "-borderwidth",
                 0,
                 "-highlightthickness",
                 0,
                 "-padx",
                 6,
                 "-pady",
                 4,
                 "-insertbackground",
                 options.text_color,
                 "-state",
                 "disabled",
                 "-width",
                 1,
                 "-height",
                 1});
  interp().call({"grid", text_, "-row", 0, "-column", 0, "-sticky", "nsew"});
  interp().call({"grid", "columnconfigure", path(), 0, "-weight", 1});
  interp().call({"grid", "rowconfigure", path(), 0, "-weight", 1});
  scrollbar_ = std::make_unique<AutoScrollbar>(*this, text_, 0, 1);
  interp().call({text_, "configure", "-yscrollcommand", scrollbar_->scroll_command()});
  // Tk reports a view the user moved only when it redraws, after the event
  // loop turned: a caller that comes first must not take the old report.
  auto touched = [this](const Args&) { view_touched_ = true; };
  // Input that moves nothing raises the flag too; the price is one extra yview query in
  // shows_end().
  for (const char* sequence : {"<ButtonPress>", "<B1-Motion>", "<B2-Motion>", "<MouseWheel>", "<KeyPress>"})
    bind_beside(sequence, touched, {}, text_);
  for (const char* sequence : {"<ButtonPress>", "<B1-Motion>"}) bind_beside(sequence, touched, {}, scrollbar_->path());
}

// The flag is cleared before asking, so one touch costs one query. A reply that is not two
// fractions falls back to the scroll bar's last report.
bool TextBox::shows_end() {
  if (view_touched_) {
    view_touched_ = false;
    const std::vector<std::string> view = interp().call_list({text_, "yview"});
    if (view.size() == 2) return std::stod(view[1]) >= 1.0;
  }
  return scrollbar_->view_at_end();
}

void TextBox::tag_configure(const std::string& tag, const std::string& foreground) {
  interp().call({text_, "tag", "configure", tag, "-foreground", foreground});
}

// Tk ignores inserts and deletes on a disabled text widget, even from the program. The state is
// therefore set to normal around the command and set back on failure as well, before the error
// goes on to the caller.
void TextBox::edit(const std::vector<Obj>& words) {
  interp().call({text_, "configure", "-state", "normal"});
  try {
    interp().call(words);
  } catch (...) {
    interp().call({text_, "configure", "-state", "disabled"});
    throw;
  }
  interp().call({text_, "configure", "-state", "disabled"});
}

void TextBox::append(const std::string& text, const std::string& tag) {
  if (tag.empty())
    edit({text_, "insert", "end", text});
  else
    edit({text_, "insert", "end", text, tag});
}

void TextBox::append_pieces(const std::vector<std::pair<std::string, std::string>>& pieces) {
  // Without this, the insert command would go out with no text argument, which Tk rejects.
  if (pieces.empty()) return;
  std::vector<Obj> words{text_, "insert", "end"};
  // Three fixed words plus a text and a tag for each piece: two pieces make seven words.
  words.reserve(3 + 2 * pieces.size());
  for (const auto& [text, tag] : pieces) {
    words.emplace_back(text);
    words.emplace_back(tag);
  }
  edit(words);
}

int TextBox::line_count() {
  // "end - 1 chars" is the start of the empty line after the last break.
  const std::string index = interp().call({text_, "index", "end - 1 chars"});
  // After "a\nb\n" the index is 3.0, which gives 2; an empty widget gives 1.0 and so 0. A last
  // line not yet closed by a break is not counted.
  return std::stoi(index.substr(0, index.find('.'))) - 1;
}

void TextBox::delete_first_lines(int count) {
  if (count > 0) edit({text_, "delete", "1.0", std::to_string(count + 1) + ".0"});
}

void TextBox::see_end() { interp().call({text_, "see", "end"}); }

void TextBox::clear() {
  edit({text_, "delete", "1.0", "end"});
  // Tk sends its own report later, when it redraws; until then shows_end() would answer from the
  // view of the deleted text.
  scrollbar_->content_reset();
}

std::string TextBox::text() { return interp().call({text_, "get", "1.0", "end"}); }

std::vector<std::string> TextBox::tags_at_line(int line) {
  return interp().call_list({text_, "tag", "names", std::to_string(line) + ".0"});
}

}  // namespace quorvel::tk
