#pragma once
// Making the next read of a file come from its device rather than from the
// page cache. A digest of two cached copies proves nothing about the media:
// right after rsync, both the card's file and the copy sit in memory.
// Any thread may call it.

#include <string>

namespace quorvel {

// Writes the copy's data to its device and waits for it (the slow part of
// preparing a verification, done while the previous file is being hashed).
void flush_to_device(const std::string& copy_path);

// Flushes the copy's data to its device and evicts the cached pages of both
// files, so that hashing them reads the card and the target disk. On a file
// system served by a FUSE driver from a block device, the device's cached
// blocks are dropped too; where that device cannot be opened, one WARNING
// per mount says that verification may read cached data. Best effort: a
// file that cannot be opened is left for the digest to report.
void prepare_media_read(const std::string& source_path, const std::string& copy_path);

}  // namespace quorvel
