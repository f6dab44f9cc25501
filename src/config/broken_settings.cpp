/*
 * Keeps the bytes of an unreadable settings file under a dated name beside it. The time becomes
 * local calendar fields, those become the name, and a loop looks for a free variant of it.
 */
#include "config/broken_settings.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "config/settings_file_write.h"

namespace quorvel {

namespace fs = std::filesystem;

fs::path broken_copy_path(const fs::path& settings_file, const std::tm& t) {
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 give "202612".
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  fs::path copy = settings_file;
  copy += std::string(".broken-") + stamp;
  return copy;
}

fs::path keep_broken_settings(const fs::path& settings_file, const std::string& bytes, mode_t mode,
                              std::time_t now) {
  std::tm local{};
  if (!localtime_r(&now, &local)) throw std::runtime_error("the local time is unknown");
  const fs::path dated = broken_copy_path(settings_file, local);
  // Two saves in one second over two different broken files must not lose
  // the first copy.
  constexpr int kMaxTries = 100;
  for (int n = 1; n <= kMaxTries; ++n) {
    fs::path candidate = dated;
    if (n > 1) candidate += "-" + std::to_string(n);
    std::error_code ec;
    // Looks at the entry itself, so a dangling link also counts as taken. A failed write below
    // throws instead of trying the next number.
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    write_new_file(candidate, bytes, mode);
    return candidate;
  }
  throw std::runtime_error("every name for a copy of " + settings_file.string() + " is taken");
}

}  // namespace quorvel
