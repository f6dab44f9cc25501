#pragma once
// Whether the window's Traditional Chinese texts can be drawn: without a
// font that has their glyphs, Tk draws empty boxes and says nothing.
//
// Any thread.

#include <string>

namespace quorvel {

// True when an installed font covers Traditional Chinese (always on macOS).
bool has_chinese_font();

// What to tell the user when none is installed, in English and Chinese.
std::string missing_chinese_font_advice();

}  // namespace quorvel
