#pragma once
// Writing the settings file and the copies kept beside it, so that no failure
// part-way leaves a truncated or half-written file behind.
//
// UI thread (the settings manager's loads and saves). Throw std::runtime_error
// naming the file and the system's reason.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace quorvel {

// Replaces the content of `link_or_file` through a fresh temporary file
// beside it that reaches the disk before it is renamed over the old one. A
// file that is a link (or a chain of them) stays one: the last target gets
// the content, and is created when it does not exist yet; a target whose
// folder is missing fails the write and leaves the link alone. The file keeps
// its permission bits exactly (0644 for a new file), whatever the umask.
void replace_file_content(const std::filesystem::path& link_or_file, const std::string& text);

// Writes a file that must not exist yet (not even as a link), with exactly
// these permission bits, and lets it reach the disk.
void write_new_file(const std::filesystem::path& path, const std::string& text, mode_t mode);

}  // namespace quorvel
