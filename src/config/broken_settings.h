#pragma once
// Keeping a settings file that cannot be read (a hand edit with a syntax
// error, another editor's encoding) beside it before a save replaces it, so
// the user's edits can still be recovered.
//
// UI thread (the settings manager's saves).

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>

namespace quorvel {

// The dated name for a copy of `settings_file`, beside it:
// settings.json.broken-20261215-104500 for 15 December 2026, 10:45:00.
std::filesystem::path broken_copy_path(const std::filesystem::path& settings_file, const std::tm& local_time);

// Writes `bytes` beside `settings_file` under the dated name of `now` (local
// time), or, when that name is taken, the first free one with "-2", "-3" ...
// appended; the copy gets `mode` as its permission bits. Returns the name
// written. Throws std::runtime_error when no copy could be written.
std::filesystem::path keep_broken_settings(const std::filesystem::path& settings_file,
                                           const std::string& bytes, mode_t mode, std::time_t now);

}  // namespace quorvel
