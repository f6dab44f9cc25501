/*
 * Builds the cache path from HOME, or from the password database when HOME is unset or not
 * absolute.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "core/guard_cache.h"

namespace quorvel {

std::filesystem::path guard_cache_folder() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') throw std::runtime_error("no home folder for the disk cache");
  return std::filesystem::path(home) / "Library" / "Caches" / "Quorvel";
}

}  // namespace quorvel
