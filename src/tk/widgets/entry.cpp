/*
 * Wraps a Tk entry in a fixed-size frame and shows the placeholder as real text inside that entry,
 * with showing_placeholder_ telling it apart from a value. Focus, paste and set() take it out
 * before text goes in; losing the focus while empty puts it back. These edits pass through
 * while_editable(), so they also work on a disabled field.
 */
#include "tk/widgets/entry.h"

namespace quorvel::tk {

Entry::Entry(Widget& parent, EntryOptions options)
    : Widget(parent.interp(), parent.child_path(), options.fg_color), options_(std::move(options)) {
  // A fixed-size frame gives the field a width in pixels; the border is the
  // frame's highlight ring.
  interp().call({"frame", path(), "-width", options_.width, "-height", options_.height, "-background",
                 options_.fg_color, "-highlightthickness", 1, "-highlightbackground", options_.border_color,
                 "-highlightcolor", options_.focus_color, "-borderwidth", 0});
  // Otherwise the packed entry would resize the frame to its own requested size.
  interp().call({"pack", "propagate", path(), 0});
  entry_ = path() + ".field";
  interp().call({"entry",
                 entry_,
                 "-font",
                 interp().font(options_.font),
                 "-background",
                 options_.fg_color,
                 "-foreground",
                 options_.text_color,
                 "-insertbackground",
                 options_.text_color,
                 "-disabledbackground",
                 options_.fg_color,
                 "-relief",
                 "flat",
                 "-borderwidth",
                 0,
                 "-highlightthickness",
                 0,
                 "-selectbackground",
                 options_.focus_color});
  interp().call({"pack", entry_, "-fill", "both", "-expand", 1, "-padx", 6});
  bind(
      "<FocusIn>", [this](const Args&) { hide_placeholder(); }, {}, entry_);
  bind(
      "<FocusOut>",
      [this](const Args&) {
        if (get().empty()) show_placeholder();
      },
      {}, entry_);
  // A middle-click paste inserts before Tk moves the focus here; without
  // this the pasted text would land in the placeholder and go with it.
  bind(
      "<<PasteSelection>>",
      [this](const Args&) {
        // A disabled field takes no paste, so its placeholder stays.
        if (interp().call({entry_, "cget", "-state"}) == "normal") hide_placeholder();
      },
      {}, entry_);
  show_placeholder();
}

std::string Entry::get() {
  if (showing_placeholder_) return "";
  std::string shown = interp().call({entry_, "get"});
  // After set("caf\xE9") the field shows U+FFFD for the last byte; while that is unchanged the
  // original bytes are returned, and after an edit the shown text is.
  return shown == set_shown_ ? set_text_ : shown;
}

void Entry::set(const std::string& text) {
  // Clears the flag and restores the text colour; with the flag left set, get() would return ""
  // for the new text.
  hide_placeholder();
  while_editable([&] {
    interp().call({entry_, "delete", 0, "end"});
    interp().call({entry_, "insert", 0, text});
  });
  set_text_ = text;
  set_shown_ = interp().call({entry_, "get"});
  const bool focused = interp().call({"focus"}) == entry_;
  // With the focus in the field, the placeholder waits for FocusOut.
  if (text.empty() && !focused) show_placeholder();
}

void Entry::set_enabled(bool enabled) {
  interp().call({entry_, "configure", "-state", enabled ? "normal" : "disabled"});
}

void Entry::while_editable(const std::function<void()>& change) {
  const std::string state = interp().call({entry_, "cget", "-state"});
  interp().call({entry_, "configure", "-state", "normal"});
  try {
    change();
  } catch (...) {
    // The state goes back before the exception leaves, so a failed change does not leave a
    // disabled field editable.
    interp().call({entry_, "configure", "-state", state});
    throw;
  }
  interp().call({entry_, "configure", "-state", state});
}

void Entry::show_placeholder() {
  // Insertion at 0 relies on an empty field, and a second call would otherwise double the
  // placeholder.
  if (showing_placeholder_ || options_.placeholder.empty()) return;
  while_editable([&] {
    interp().call({entry_, "insert", 0, options_.placeholder});
    interp().call({entry_, "configure", "-foreground", options_.placeholder_color});
  });
  showing_placeholder_ = true;
}

void Entry::hide_placeholder() {
  if (!showing_placeholder_) return;
  while_editable([&] {
    interp().call({entry_, "delete", 0, "end"});
    interp().call({entry_, "configure", "-foreground", options_.text_color});
  });
  showing_placeholder_ = false;
}

}  // namespace quorvel::tk
