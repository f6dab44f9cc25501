#include "gui/converter_search.h"

namespace quorvel {

// The converter's bundle is its only form on macOS.
std::optional<std::string> platform_converter_on_path(const std::string&) { return std::nullopt; }

std::string converter_not_found_text() {
  return "找不到 Adobe DNG Converter。\n"
         "請手動在輸入框中貼上路徑，或拖入 .app 檔案。\n"
         "\n"
         "預期路徑範例:\n"
         "/Applications/Adobe DNG Converter.app/Contents/MacOS/Adobe DNG Converter";
}

}  // namespace quorvel
