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

// Loads tkdnd and puts our URI decoding in place of its own; the returned
// command is that decoding: keep it while drops are wanted. On failure logs
// one ERROR line through the bus and returns nothing: the program then runs
// without drops.
std::optional<Command> load_tkdnd(Interp& interp);

// Makes the Tk window `path` accept dropped files and folders: `on_drop`
// receives their paths, in order. Keep the returned command while the window
// should accept drops. Nothing (and no message) when tkdnd is not loaded:
// its absence was reported at start.
std::optional<Command> register_file_drop(Interp& interp, const std::string& path,
                                          std::function<void(const std::vector<std::string>&)> on_drop);

// Decodes %XX escapes of a dropped URI to bytes and reads the result as
// UTF-8 (tkdnd's own decoding turns each byte into a character, which garbles
// every non-ASCII file name). Malformed escapes are kept as they are.
std::string urn_unquote(const std::string& uri);

}  // namespace quorvel::tk
