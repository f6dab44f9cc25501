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

}  // namespace quorvel
