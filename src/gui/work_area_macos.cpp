#include <string>

#include "gui/work_area.h"

namespace quorvel {

// Tk on macOS gives the screen without the menu bar and the Dock.
WindowSize usable_screen_area(tk::Interp& interp) {
  try {
    auto max = interp.call_list({"wm", "maxsize", "."});
    if (max.size() == 2) return {std::stoi(max[0]), std::stoi(max[1])};
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace quorvel
