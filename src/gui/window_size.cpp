/*
 * Reads a size from text and fits a wanted size to the screen, each side on its own.
 */
#include "gui/window_size.h"

#include <algorithm>
#include <cstdio>

namespace quorvel {

std::optional<WindowSize> parse_window_size(const std::string& text) {
  int width = 0, height = 0, used = 0;
  // %n is not counted in the result: "800x600px" also gives 2, but used is 7 against a length of
  // 9, so the next line refuses it.
  if (std::sscanf(text.c_str(), "%dx%d%n", &width, &height, &used) != 2) return std::nullopt;
  if (static_cast<size_t>(used) != text.size() || width <= 0 || height <= 0) return std::nullopt;
  return WindowSize{width, height};
}

namespace {
int fit(int wanted, int minimum, int usable) {
  if (usable <= 0) return wanted;
  // The minimum is applied last and wins: wanted 1100, usable 800, minimum 900 gives 900.
  return std::max(std::min(wanted, usable), minimum);
}
}  // namespace

WindowSize initial_window_size(WindowSize wanted, WindowSize minimum, WindowSize usable) {
  return {fit(wanted.width, minimum.width, usable.width), fit(wanted.height, minimum.height, usable.height)};
}

}  // namespace quorvel
