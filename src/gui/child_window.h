#pragma once
// A top-level window of its own above the main window: a fixed size that
// cannot be changed, kept above its parent (transient), the dark
// background. The settings and About windows are built in one.
//
// UI thread only. Unlike the kit's widgets, destroying the C++ object
// destroys the Tk window with it: nothing is left on screen by a window
// whose owner is gone, or whose construction failed part-way.

#include <functional>
#include <string>

#include "tk/widgets/scrollable_frame.h"
#include "tk/widgets/widget.h"

namespace quorvel {

class ChildWindow : public tk::Widget {
 public:
  ChildWindow(tk::Widget& parent, const std::string& title, int width, int height);
  ~ChildWindow() override;

  // The window's close box runs `on_close` instead of destroying the window.
  void on_close_box(std::function<void()> on_close);
  // Holds the input grab from the moment the window is shown, so that the
  // rest of the program takes no input while it exists.
  void hold_input_grab();
  // Shows the window above every other one and gives it the keyboard focus.
  void bring_to_front();
  // The mouse wheel scrolls `frame` wherever the pointer is in the window.
  void scroll_with_wheel(tk::ScrollableFrame& frame);
  // Destroys the window (nothing when it is gone already).
  void close() { destroy(); }

 private:
  void grab_when_shown();
};

}  // namespace quorvel
