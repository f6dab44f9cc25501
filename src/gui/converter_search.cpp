/*
 * Looks in the two bundle places first and turns to the platform's own lookup only when neither
 * holds a regular file. The user's home folder comes in as an argument, so callers can pass what
 * user_home_folder returns.
 */
#include "gui/converter_search.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace quorvel {

namespace {
constexpr const char* kBundleProgram = "Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter";
}  // namespace

std::vector<std::string> dng_converter_bundle_candidates(const std::string& home) {
  std::vector<std::string> candidates{std::string("/Applications/") + kBundleProgram};
  if (!home.empty())
    candidates.push_back((std::filesystem::path(home) / "Applications" / kBundleProgram).string());
  return candidates;
}

std::optional<std::string> find_dng_converter(const std::string& home, const std::string& path_variable) {
  for (const std::string& candidate : dng_converter_bundle_candidates(home)) {
    // With an error code the check does not throw: a folder that cannot be read counts as no
    // match.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return platform_converter_on_path(path_variable);
}

std::string user_home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

}  // namespace quorvel
