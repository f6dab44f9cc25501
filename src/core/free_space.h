#pragma once
// The free-space pre-flight of a date group: do the bytes still to copy fit
// on the file systems of their target folders?
//
// No state; any thread may call these.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Files of one card going into one target folder.
struct PlannedCopy {
  std::string source_root;                // the card's mount point
  std::string target_root;                // the card's serial folder
  const std::vector<std::string>* files;  // absolute paths below source_root
};

// The room the listed files that are not already complete in their target
// take there (a complete copy is skipped by the transfer, so it needs no
// room), on a file system that allocates in units of `unit` bytes.
int64_t bytes_still_to_copy(const PlannedCopy& copy, int64_t unit = 1);

// The unit in which the file system holding `folder` allocates room (its
// cluster on exFAT and FAT); 1 when it cannot be read.
int64_t allocation_unit(const std::string& folder);

// What the copies still need on each target file system.
struct SpaceNeed {
  std::string folder;  // an existing folder on that file system
  int64_t unit = 1;    // its allocation unit
  int64_t bytes = 0;   // the room the copies take, in whole units
};
using SpaceNeeds = std::map<dev_t, SpaceNeed>;
SpaceNeeds space_needs(const std::vector<PlannedCopy>& copies);

// Checks the needs against the free space of each file system, less what is
// already `reserved` there for copies under way. Returns the reason (with
// both figures in human units) when they do not fit, absent when they do. A
// file system whose free space cannot be read is not held against the copy.
std::optional<std::string> check_free_space(const SpaceNeeds& needs, const std::map<dev_t, int64_t>& reserved);

// Bytes in human units: "512 B", "1.5 KB", "3.2 GB" (1 KB = 1024 B).
std::string human_bytes(int64_t bytes);

}  // namespace quorvel
