#pragma once
// Moving one file without ever replacing another: a rename within a file
// system, a copy that keeps the times followed by deleting the source across
// file systems. Any thread may call it.

#include <string>
#include <system_error>

namespace quorvel {

// Moves `source` to `destination`, which must not exist. Returns an empty
// error on success; std::errc::file_exists when something is (or appeared)
// at the destination, and the move did nothing. On any failure the source
// stays where it was and nothing is left at the destination.
std::error_code move_file_no_replace(const std::string& source, const std::string& destination);

// Renames within one file system, failing with EEXIST instead of replacing.
// Returns 0 or an errno value (EXDEV across file systems).
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace quorvel
