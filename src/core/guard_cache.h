#pragma once
// The copy guard's disk cache: one small file naming the device of the
// target disk, kept in the user's own cache folder (not in the shared
// temporary folder, where another local user could plant a link in its
// place).
//
// Any thread; the file is replaced whole, so a reader sees the old or the
// new content.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The user's cache folder for Quorvel: ~/Library/Caches/Quorvel on macOS,
// $XDG_CACHE_HOME/Quorvel or ~/.cache/Quorvel elsewhere. Throws when the
// home folder is unknown.
std::filesystem::path guard_cache_folder();

// The cache file in that folder.
std::filesystem::path disk_cache_file();

// Writes `device` (no line end) as the whole content of `file`, creating its
// folder for this user only. A link or anything else at that name is
// replaced, never followed. Throws std::runtime_error on failure.
void write_disk_cache(const std::filesystem::path& file, const std::string& device);

// The content of `file`, trimmed; absent when there is no such file. A link
// at that name is not followed. Throws std::runtime_error when it exists but
// cannot be read.
std::optional<std::string> read_disk_cache(const std::filesystem::path& file);

}  // namespace quorvel
