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

// Where the lines seen before end in `lines`: the buffer is what was seen
// (less its oldest lines, once it wraps) followed by the new lines, so the
// remembered tail appears whole, or, when fewer lines of it are left, its
// last lines begin the buffer. 0 when none of it is there.
size_t DmesgCursor::end_of_seen(const std::vector<std::string>& lines) const {
  if (tail_.empty()) return 0;
  auto whole = std::find_end(lines.begin(), lines.end(), tail_.begin(), tail_.end());
  if (whole != lines.end()) return static_cast<size_t>(whole - lines.begin()) + tail_.size();
  for (size_t kept = std::min(tail_.size() - 1, lines.size()); kept > 0; --kept) {
    if (std::equal(tail_.end() - static_cast<std::ptrdiff_t>(kept), tail_.end(), lines.begin())) return kept;
  }
  return 0;
}

std::vector<std::string> DmesgCursor::take_new_lines(const std::string& output) {
  std::vector<std::string> lines = non_empty_lines(output);
  const size_t first_new = end_of_seen(lines);
  std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(first_new), lines.end());
  if (!lines.empty()) {
    const size_t keep = std::min(kTailLines, lines.size());
    tail_.assign(lines.end() - static_cast<std::ptrdiff_t>(keep), lines.end());
  }
  return fresh;
}

void DmesgCursor::mark(const std::string& output) { take_new_lines(output); }

}  // namespace quorvel
