#include "gui/chinese_font.h"

namespace quorvel {

// Every macOS has the PingFang fonts.
bool has_chinese_font() { return true; }

std::string missing_chinese_font_advice() { return ""; }

}  // namespace quorvel
