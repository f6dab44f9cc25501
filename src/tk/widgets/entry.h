#pragma once
// A one-line text field with placeholder text, shown in a dim colour while
// the field is empty and has no focus. The placeholder is never part of the
// value. UI thread only.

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

  // The typed text ("" while the placeholder shows).
  std::string get();
  // Replaces the text; an empty text brings the placeholder back (unless
  // the field has the focus).
  void set(const std::string& text);
  bool showing_placeholder() const { return showing_placeholder_; }
  void set_enabled(bool enabled);
  // The inner Tk entry (for focus, drop targets, key bindings).
  const std::string& entry_path() const { return entry_; }

 private:
  void show_placeholder();
  void hide_placeholder();

  EntryOptions options_;
  std::string entry_;
  bool showing_placeholder_ = false;
};

}  // namespace quorvel::tk
