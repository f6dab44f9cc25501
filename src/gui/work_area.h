#pragma once
// The part of the screen a window may use: the screen without the desktop's
// panels and docks. A window sized to the whole screen hides its bottom
// (the status bar) behind a panel.
//
// UI thread.

#include "gui/window_size.h"
#include "tk/interp.h"

namespace quorvel {

// The usable size; {0, 0} when unknown.
WindowSize usable_screen_area(tk::Interp& interp);

// The largest size Tk lets the window take ("wm maxsize"); {0, 0} when unknown.
WindowSize largest_window_size(tk::Interp& interp);

}  // namespace quorvel
