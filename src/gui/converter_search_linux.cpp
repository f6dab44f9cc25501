#include <unistd.h>

#include <filesystem>

#include "gui/converter_search.h"

namespace quorvel {

std::optional<std::string> platform_converter_on_path(const std::string& path_variable) {
  // Linux has no converter bundle; dnglab and the like speak another command
  // line, so only a program by the converter's own name counts.
  static const char* const kNames[] = {"Adobe DNG Converter", "adobe-dng-converter"};
  size_t start = 0;
  while (start <= path_variable.size()) {
    size_t end = path_variable.find(':', start);
    if (end == std::string::npos) end = path_variable.size();
    const std::string folder = path_variable.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    for (const char* name : kNames) {
      const std::filesystem::path program = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0)
        return program.string();
    }
  }
  return std::nullopt;
}

}  // namespace quorvel
