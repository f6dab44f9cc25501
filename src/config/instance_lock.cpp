/*
 * Takes the per-user lock and sorts the outcome into held, held elsewhere, or failed.
 */
#include "config/instance_lock.h"

#include <cstring>
#include <system_error>

namespace quorvel {

InstanceLock take_instance_lock(const std::filesystem::path& settings_folder) {
  InstanceLock result;
  std::error_code ec;
  std::filesystem::create_directories(settings_folder, ec);
  const std::string path = (settings_folder / "quorvel.lock").string();
  int error = 0;
  result.lock = FileLock::try_take(path, FileLock::Mode::kCreate, &error);
  if (!result.lock) {
    // No lock with `error` still 0 means another copy holds it; otherwise the system's reason goes
    // into `problem`.
    result.already_running = error == 0;
    if (error != 0) result.problem = path + ": " + std::strerror(error);
  }
  return result;
}

}  // namespace quorvel
