#pragma once
// The main window's first size: the configured default, made to fit the
// screen's usable area (a laptop screen is often lower than the default),
// but never below the minimum size.

#include <optional>
#include <string>

namespace quorvel {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// "1000x1100" -> {1000, 1100}; absent for anything else.
std::optional<WindowSize> parse_window_size(const std::string& text);

// Each side: the wanted one, or the usable one when that is smaller, or the
// minimum when the usable one is smaller still. An unknown usable side (0
// or less) leaves the wanted one.
WindowSize initial_window_size(WindowSize wanted, WindowSize minimum, WindowSize usable);

}  // namespace quorvel
