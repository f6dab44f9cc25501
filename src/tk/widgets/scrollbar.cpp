/*
 * Links a Tk scrollbar with the widget it scrolls, in both directions. Moving the bar calls the
 * target's yview, and the target reports its visible part through scroll_command(), which ends in
 * update(). That report moves the slider, decides whether the bar is shown and is kept for
 * view_at_end().
 */
#include "tk/widgets/scrollbar.h"

#include "tk/theme.h"

namespace quorvel::tk {

AutoScrollbar::AutoScrollbar(Widget& parent, const std::string& target, int row, int column)
    : Widget(parent.interp(), parent.child_path(), parent.content_bg()), row_(row), column_(column) {
  interp().call({"scrollbar",
                 path(),
                 "-orient",
                 "vertical",
                 "-command",
                 Obj::list({target, "yview"}),
                 "-background",
                 C_BTN_GRAY,
                 "-activebackground",
                 C_TEXT_DIM,
                 "-troughcolor",
                 content_bg(),
                 "-borderwidth",
                 0,
                 "-highlightthickness",
                 0,
                 "-elementborderwidth",
                 0,
                 "-relief",
                 "flat",
                 "-width",
                 10});
  // Tk appends the first and last visible fractions to this command; a call with another number of
  // arguments is ignored.
  scroll_command_ = own_command("yscroll", [this](const Args& args) {
    if (args.size() == 2) update(args[0], args[1]);
    return std::string();
  });
}

void AutoScrollbar::update(const std::string& first, const std::string& last) {
  // Tk gives exactly 1 once the last pixel is in view: one line above the
  // end of a long text is already less.
  view_at_end_ = std::stod(last) >= 1.0;
  // A report of 0 and 0.4 shows the bar; 0 and 1 means everything is visible and hides it.
  const bool needed = std::stod(first) > 0.0 || !view_at_end_;
  // The grid is touched just when the state flips, as each change makes Tk lay out the parent
  // again.
  if (needed != shown_) {
    if (needed)
      grid({"-row", row_, "-column", column_, "-sticky", "ns"});
    else
      grid_remove();
    shown_ = needed;
  }
  interp().call({path(), "set", first, last});
}

}  // namespace quorvel::tk
