#pragma once
// Whether the rsync on PATH is one the transfer can read: the copy follows
// rsync's own progress and completion lines, which another program under the
// name (openrsync, which newer macOS ships as /usr/bin/rsync) does not print.

#include <optional>
#include <string>

namespace quorvel {

// The ERROR text that refuses a backup, from what `rsync --version` printed
// (absent: it could not be run); absent when this rsync will do.
std::optional<std::string> rsync_refusal(const std::optional<std::string>& version_output);

// Runs `rsync --version` (a few seconds at most) and judges it.
std::optional<std::string> check_rsync();

}  // namespace quorvel
