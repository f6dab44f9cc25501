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
  scroll_command_ = own_command("yscroll", [this](const Args& args) {
    if (args.size() == 2) update(args[0], args[1]);
    return std::string();
  });
}

void AutoScrollbar::update(const std::string& first, const std::string& last) {
  const bool needed = std::stod(first) > 0.0 || std::stod(last) < 1.0;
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
