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

std::string converter_not_found_text() {
  return "找不到 DNG 轉換器。\n"
         "Adobe DNG Converter 沒有 Linux 版本：請將執行它的包裝程式 (例如透過 Wine)\n"
         "命名為 adobe-dng-converter 並放在 PATH 中的資料夾，\n"
         "或手動在輸入框中貼上它的路徑。\n"
         "\n"
         "預期路徑範例:\n"
         "/usr/local/bin/adobe-dng-converter";
}

}  // namespace quorvel
