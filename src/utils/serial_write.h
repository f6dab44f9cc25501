#pragma once
// Writing SN.txt into a folder held open: the content goes to a fresh
// temporary file, is synced, and only then takes the name, so a pulled card
// never holds half a serial. Any thread.

#include <string>

namespace quorvel {

enum class SerialWrite {
  kWritten,
  kExists,  // without replace: something already has the name; nothing was changed
  kFailed,
};

// Up to max_retries attempts, "Attempt {n} failed: {e}" posted as a WARNING
// after each failed one. With replace false an existing file (or link, or
// folder) of that name is never replaced, and the first attempt that meets
// one ends the write with kExists.
SerialWrite write_serial_at(int dir_fd, const std::string& name, const std::string& content, bool replace,
                            int max_retries);

// Renames `from` to `to`, both in dir_fd, failing with EEXIST instead of
// replacing. Returns 0 or an errno value. One per platform.
int rename_at_no_replace(int dir_fd, const char* from, const char* to);

// For file systems without an exclusive rename: a hard link, which fails on
// an existing name, then the temporary name removed; where there are no
// hard links either (FAT, exFAT), a look and a rename, so only a file made
// in between the two could still be replaced.
int rename_at_by_link(int dir_fd, const char* from, const char* to);

}  // namespace quorvel
