#pragma once
// Loading the tkdnd drag-and-drop extension into the interpreter.
//
// UI thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace quorvel::tk {

// Loads tkdnd and puts our URI handling in place of its own decoding; the
// returned command is that replacement: keep it while drops are wanted. On
// failure logs one ERROR line through the bus and returns nothing: the
// program then runs without drops.
std::optional<Command> load_tkdnd(Interp& interp);

// Makes the Tk window `path` accept dropped files and folders: `on_drop`
// receives their paths, in order, byte for byte as the file system names
// them (also when a name is not UTF-8). Keep the returned command while the
// window should accept drops. Nothing (and no message) when tkdnd is not
// loaded: its absence was reported at start.
std::optional<Command> register_file_drop(Interp& interp, const std::string& path,
                                          std::function<void(const std::vector<std::string>&)> on_drop);

// Decodes the %XX escapes of a dropped URI to the bytes they stand for, read
// as no encoding at all. Malformed escapes, and %00 (no path holds a NUL),
// are kept as they are.
std::string urn_unquote(const std::string& uri);

}  // namespace quorvel::tk
