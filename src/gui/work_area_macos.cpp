#include "gui/work_area.h"

namespace quorvel {

// Tk on macOS gives the screen without the menu bar and the Dock.
WindowSize usable_screen_area(tk::Interp& interp) { return largest_window_size(interp); }

}  // namespace quorvel
