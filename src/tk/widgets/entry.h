#pragma once
// A one-line text field with placeholder text, shown in a dim colour while
// the field is empty and has no focus. The placeholder is never part of the
// value. UI thread only.

#include <functional>
#include <string>

#include "tk/theme.h"
#include "tk/widgets/widget.h"

namespace quorvel::tk {

struct EntryOptions {
  std::string placeholder;
  int width = 200;  // pixels
  int height = 30;
  FontDef font = F_BODY;
  std::string fg_color = C_BG;
  std::string text_color = C_TEXT;
  std::string placeholder_color = C_TEXT_DIM;
  std::string border_color = C_BTN_GRAY;
  std::string focus_color = C_ACCENT_BLUE;
};

class Entry : public Widget {
 public:
  Entry(Widget& parent, EntryOptions options);

  // The text ("" while the placeholder shows). A text given to set() comes
  // back byte for byte while the field still shows it, also when it is not
  // UTF-8 (the field shows such bytes replaced).
  std::string get();
  // Replaces the text, also while the field is disabled; an empty text
  // brings the placeholder back (unless the field has the focus).
  void set(const std::string& text);
  bool showing_placeholder() const { return showing_placeholder_; }
  void set_enabled(bool enabled);
  // The inner Tk entry (for focus, drop targets, key bindings).
  const std::string& entry_path() const { return entry_; }

 private:
  void show_placeholder();
  void hide_placeholder();
  // Runs `change` with the field editable and puts its state back after:
  // Tk ignores insert and delete while an entry is disabled.
  void while_editable(const std::function<void()>& change);

  EntryOptions options_;
  std::string entry_;
  bool showing_placeholder_ = false;
  std::string set_text_;   // the last text given to set()
  std::string set_shown_;  // that text as the field shows it
};

}  // namespace quorvel::tk
