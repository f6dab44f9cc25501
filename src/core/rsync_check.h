#pragma once
// Whether the rsync on PATH is one the transfer can read: the copy follows
// rsync's own progress and completion lines, which another program under the
// name (openrsync, which newer macOS ships as /usr/bin/rsync) does not print.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/rsync_digest.h"

namespace quorvel {

// The ERROR text that refuses a backup, from what `rsync --version` printed
// on its standard output; absent when this rsync will do.
std::optional<std::string> rsync_banner_refusal(const std::string& version_output);

// Runs `rsync --version` and judges it: the ERROR text that refuses a backup
// (no rsync, one that fails or does not answer within `limit`, another
// program), or absent when it will do or the stop came first. `digests`
// (may be null) learns what this rsync prints of the files it copies.
std::optional<std::string> check_rsync(const std::atomic<bool>* stop = nullptr,
                                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                                       RsyncDigests* digests = nullptr);

}  // namespace quorvel
