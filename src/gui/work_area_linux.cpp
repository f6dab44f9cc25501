#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <string>

#include "gui/work_area.h"

namespace quorvel {

namespace {

// The desktop's work area as its window manager announces it
// (_NET_WORKAREA of the root window: x, y, width, height per desktop).
WindowSize announced_work_area(tk::Interp& interp) {
  Tk_Window main = Tk_MainWindow(interp.raw());
  if (!main) return {};
  Display* display = Tk_Display(main);
  const Atom work_area = XInternAtom(display, "_NET_WORKAREA", True);
  if (work_area == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  WindowSize size;
  if (XGetWindowProperty(display, RootWindow(display, Tk_ScreenNumber(main)), work_area, 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data && type == XA_CARDINAL && format == 32 && count >= 4) {
    const long* values = reinterpret_cast<const long*>(data);
    size = {static_cast<int>(values[2]), static_cast<int>(values[3])};
  }
  if (data) XFree(data);
  return size;
}

}  // namespace

WindowSize usable_screen_area(tk::Interp& interp) {
  WindowSize size = announced_work_area(interp);
  if (size.width > 0 && size.height > 0) return size;
  // No window manager says: the screen, as Tk's largest window size gives it.
  return largest_window_size(interp);
}

}  // namespace quorvel
