/*
 * Tries the folders of a PATH text from left to right and stops at the first that holds a runnable
 * regular file.
 */
#include "utils/program_on_path.h"

#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& program) {
  std::error_code ec;
  // Folders can pass the X_OK test too, hence the file type check; with `ec`, a missing path gives
  // false instead of throwing.
  return fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

std::optional<fs::path> program_on_path(const std::string& name, const std::string& path_variable) {
  size_t start = 0;
  while (start <= path_variable.size()) {
    size_t end = path_variable.find(':', start);
    if (end == std::string::npos) end = path_variable.size();
    const std::string folder = path_variable.substr(start, end - start);
    start = end + 1;
    if (!folder.empty() && is_executable_file(fs::path(folder) / name)) return fs::path(folder) / name;
  }
  return std::nullopt;
}

}  // namespace quorvel
