#include "gui/converter_search.h"

namespace quorvel {

// The converter's bundle is its only form on macOS.
std::optional<std::string> platform_converter_on_path(const std::string&) { return std::nullopt; }

}  // namespace quorvel
