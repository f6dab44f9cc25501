#pragma once
// Where the outside tools (rsync, exiftool, smartctl, ...) are looked up. On
// macOS a program started from the Finder or the Dock gets launchd's short
// PATH, which finds Apple's own rsync and none of the tools Homebrew put in
// place: the package manager's folders go first.

#include <string>
#include <vector>

namespace quorvel {

// The folders to search before the rest of PATH on this system; none on
// Linux, where the distribution's own tools are the ones to use.
std::vector<std::string> preferred_tool_folders();

// The PATH value `path` with `preferred` in front, in their order; each of
// them appears once (a later copy in `path` is dropped), the rest keeps its
// order, empty entries included.
std::string path_with_folders_first(const std::string& path, const std::vector<std::string>& preferred);

// Puts the preferred folders first on this process's PATH. At start-up,
// before any other thread runs.
void put_tool_folders_first();

}  // namespace quorvel
