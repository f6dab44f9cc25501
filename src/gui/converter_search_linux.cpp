#include "gui/converter_search.h"
#include "utils/program_on_path.h"

namespace quorvel {

std::optional<std::string> platform_converter_on_path(const std::string& path_variable) {
  // Linux has no converter bundle; dnglab and the like speak another command
  // line, so only a program by the converter's own name counts.
  static const char* const kNames[] = {"Adobe DNG Converter", "adobe-dng-converter"};
  for (const char* name : kNames) {
    if (auto program = program_on_path(name, path_variable)) return program->string();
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
