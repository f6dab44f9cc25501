#include "core/dmesg_cursor.h"

#include <algorithm>
#include <sstream>

namespace quorvel {

namespace {

std::vector<std::string> non_empty_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> DmesgCursor::take_new_lines(const std::string& output) {
  std::vector<std::string> lines = non_empty_lines(output);
  size_t first_new = 0;
  if (!tail_.empty() && lines.size() >= tail_.size()) {
    // The last place where the remembered tail appears whole.
    auto found = std::find_end(lines.begin(), lines.end(), tail_.begin(), tail_.end());
    if (found != lines.end()) first_new = static_cast<size_t>(found - lines.begin()) + tail_.size();
  }
  std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(first_new), lines.end());
  if (!lines.empty()) {
    const size_t keep = std::min(kTailLines, lines.size());
    tail_.assign(lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end());
  }
  return fresh;
}

void DmesgCursor::mark(const std::string& output) { take_new_lines(output); }

}  // namespace quorvel
