#include "gui/child_window.h"

#include "tk/theme.h"

namespace quorvel {

ChildWindow::ChildWindow(tk::Widget& parent, const std::string& title, int width, int height)
    : tk::Widget(parent.interp(), parent.child_path(), C_BG) {
  // The program's class, as the main window's: the desktop groups the
  // windows under the program's entry and icon.
  interp().call({"toplevel", path(), "-class", "Quorvel", "-background", C_BG});
  interp().call({"wm", "title", path(), title});
  interp().call({"wm", "geometry", path(), std::to_string(width) + "x" + std::to_string(height)});
  interp().call({"wm", "resizable", path(), 0, 0});
  interp().call({"wm", "transient", path(), parent.path()});
}

ChildWindow::~ChildWindow() {
  try {
    destroy();
  } catch (const tk::TclError&) {
    // The interpreter is going down and takes the window with it.
  }
}

void ChildWindow::on_close_box(std::function<void()> on_close) {
  const std::string& command = own_command("close_box", [on_close = std::move(on_close)](const tk::Args&) {
    on_close();
    return std::string();
  });
  interp().call({"wm", "protocol", path(), "WM_DELETE_WINDOW", command});
}

void ChildWindow::hold_input_grab() {
  if (interp().call({"winfo", "viewable", path()}) == "1") {
    grab_when_shown();
    return;
  }
  // A grab needs a window on screen; every child's <Map> passes through the
  // top-level's binding too, so only the window's own counts.
  bind("<Map>",
       [this](const tk::Args& a) {
         if (a.at(0) == path()) grab_when_shown();
       },
       {"%W"});
}

void ChildWindow::grab_when_shown() {
  try {
    interp().call({"grab", "set", path()});
  } catch (const tk::TclError& e) {
    // Another application holds a global grab: the window still works, it
    // only does not block the main window.
    interp().report_error(std::string("grab: ") + e.what());
  }
}

void ChildWindow::scroll_with_wheel(tk::ScrollableFrame& frame) {
  // Every widget of the window passes its events through the window's own
  // binding tag, so one binding serves them all; the frame scrolls by its
  // own binding there while the pointer is inside it.
  auto scroll = [&frame](const tk::Args& a) {
    if (!frame.holds(a.at(0))) frame.scroll(std::stoi(a.at(1)) > 0 ? -1 : 1);
  };
  bind_beside("<Button-4>", scroll, {"%W", "1"}, path());
  bind_beside("<Button-5>", scroll, {"%W", "-1"}, path());
  bind_beside("<MouseWheel>", scroll, {"%W", "%D"}, path());
}

void ChildWindow::bring_to_front() {
  interp().call({"wm", "deiconify", path()});
  interp().call({"raise", path()});
  interp().call({"focus", "-force", path()});
}

}  // namespace quorvel
