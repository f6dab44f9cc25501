#pragma once
// Where the window icon comes from, and setting it.

#include <filesystem>
#include <optional>

#include "tk/interp.h"

namespace quorvel {

// The folder that holds the program's `src` tree: the source tree in a
// development run; inside the application bundle (Contents/Resources) or
// next to the installed program (../share/quorvel) in a packaged build.
std::filesystem::path resource_root();

// src/resources/icon.png under `resource_root`, else under `gui_source_dir`
// (the folder of the window's own sources); nothing when neither exists.
std::optional<std::filesystem::path> find_icon_file(const std::filesystem::path& resource_root,
                                                    const std::filesystem::path& gui_source_dir);

// UI thread: makes the icon file the icon of the window `.` (not a default
// for later windows). No file: nothing happens. A failure is logged at
// DEBUG through the bus and the window keeps its default icon.
void set_window_icon(tk::Interp& interp);

}  // namespace quorvel
