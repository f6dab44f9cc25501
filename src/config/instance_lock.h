#pragma once
// One copy of the program per user: two would back up the same cards into
// the same folders, and a save in one settings window would undo the
// other's. The lock file `quorvel.lock` beside the settings file is held
// (flock) while the program runs; the system frees it however the program
// ends.

#include <filesystem>
#include <optional>
#include <string>

#include "utils/file_lock.h"

namespace quorvel {

struct InstanceLock {
  std::optional<FileLock> lock;  // held for the program's life
  bool already_running = false;  // another copy holds it
  std::string problem;           // why no lock could be made (the program starts anyway)
};

// Takes the lock in `settings_folder` (made if need be).
InstanceLock take_instance_lock(const std::filesystem::path& settings_folder);

}  // namespace quorvel
