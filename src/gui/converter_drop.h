#pragma once
// What a drop onto the DNG converter field becomes: the dropped text as a
// path, and a dropped application bundle resolved to the program inside it.
//
// Any thread; they read only the file system.

#include <optional>
#include <string>

namespace quorvel {

// Whether a drop of this tkdnd data type holds files (a list of paths, as
// URIs on X11) rather than text.
bool is_file_drop_type(const std::string& type);

// A dropped text as one path: braces that tkdnd puts around a path with
// blanks removed (only as the very first and last character), then white
// space at both ends.
std::string dropped_text_path(const std::string& text);

// A path ending in ".app" (exactly; no slash after it) becomes the program
// inside the bundle: Contents/MacOS/{name without ".app"} when that is a
// regular file, else the first entry of Contents/MacOS in the order the file
// system lists it. Any other path, or a bundle without either, comes back
// unchanged. Nothing when Contents/MacOS exists but cannot be listed.
std::optional<std::string> resolve_app_bundle(const std::string& path);

}  // namespace quorvel
