/*
 * Asks Tk for the main window's size limit; an error or a malformed answer ends in the default {0,
 * 0}.
 */
#include "gui/work_area.h"

#include <string>

namespace quorvel {

WindowSize largest_window_size(tk::Interp& interp) {
  try {
    auto max = interp.call_list({"wm", "maxsize", "."});
    if (max.size() == 2) return {std::stoi(max[0]), std::stoi(max[1])};
  } catch (const std::exception&) {
  }
  return {};
}

}  // namespace quorvel
