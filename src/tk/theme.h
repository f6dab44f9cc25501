#pragma once
// The look shared by every window and panel: one dark palette and the fonts.
// Families that are not installed are mapped to present ones by the Interp.

#include "tk/fonts.h"

namespace quorvel {

inline constexpr const char* C_BG = "#1C1C1E";
inline constexpr const char* C_CARD = "#2C2C2E";
inline constexpr const char* C_BTN_GRAY = "#3A3A3C";
inline constexpr const char* C_TEXT = "#FFFFFF";
inline constexpr const char* C_TEXT_SEC = "#EBEBF5";
inline constexpr const char* C_TEXT_DIM = "#98989D";
inline constexpr const char* C_ACCENT_GREEN = "#30D158";
inline constexpr const char* C_ACCENT_RED = "#FF453A";
inline constexpr const char* C_ACCENT_BLUE = "#0A84FF";
inline constexpr const char* C_BTN_GREEN = "#28C840";
inline constexpr const char* C_BTN_RED = "#FF3B30";
inline constexpr const char* C_SKETCH_BLACK = "#000000";

inline constexpr tk::FontDef F_HEADER{"SF Pro Display", 18, true};
inline constexpr tk::FontDef F_SUBHEAD{"SF Pro Text", 13, true};
inline constexpr tk::FontDef F_BODY{"SF Pro Text", 13};
inline constexpr tk::FontDef F_MONO{"Menlo", 12};
inline constexpr tk::FontDef F_BTN{"SF Pro Text", 14, true};

}  // namespace quorvel
