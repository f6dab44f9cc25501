/*
 * Works out whether planned copies fit on their target disks. space_needs groups the copies by the
 * device number of the target's file system and adds up the bytes each group still needs.
 * check_free_space takes that map and stops at the first file system whose need exceeds what is
 * left after reservations.
 */
#include "core/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "core/transfer_plan.h"

namespace quorvel {

namespace fs = std::filesystem;

int64_t bytes_still_to_copy(const PlannedCopy& copy, int64_t unit) {
  return bytes_to_copy(copy.source_root, copy.target_root, *copy.files, unit);
}

int64_t allocation_unit(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return 1;
  const unsigned long unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return unit != 0 ? static_cast<int64_t>(unit) : 1;
}

SpaceNeeds space_needs(const std::vector<PlannedCopy>& copies) {
  SpaceNeeds needs;
  for (const PlannedCopy& copy : copies) {
    // The serial folder may not exist yet: its nearest existing folder tells
    // the file system.
    fs::path probe = copy.target_root;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0) {
      // A path such as "/" is its own parent, so without this break the loop would never end.
      if (!probe.has_relative_path()) break;
      probe = probe.parent_path();
    }
    if (::stat(probe.c_str(), &st) != 0) continue;
    SpaceNeed& need = needs[st.st_dev];
    // An empty folder marks an entry that the map has just made, so the unit is read once per file
    // system.
    if (need.folder.empty()) {
      need.folder = probe.string();
      need.unit = allocation_unit(need.folder);
    }
    need.bytes += bytes_still_to_copy(copy, need.unit);
  }
  return needs;
}

std::optional<std::string> check_free_space(const SpaceNeeds& needs, const std::map<dev_t, int64_t>& reserved) {
  for (const auto& [dev, need] : needs) {
    struct statvfs vfs {};
    if (::statvfs(need.folder.c_str(), &vfs) != 0) continue;
    int64_t available = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    auto held = reserved.find(dev);
    // Reservations can exceed the free space; the floor of 0 keeps a negative figure out of the
    // message.
    if (held != reserved.end()) available = std::max<int64_t>(0, available - held->second);
    if (need.bytes > available) {
      return "需要 " + human_bytes(need.bytes) + "，可用空間只有 " + human_bytes(available) + " (" + need.folder + ")";
    }
  }
  return std::nullopt;
}

std::string human_bytes(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // 1536 is divided once and gives "1.5 KB". The bound of 5 keeps the index inside kUnits, so the
  // largest int64_t prints as "8192.0 PB".
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace quorvel
