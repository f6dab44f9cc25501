#include "utils/output_lines.h"

#include <algorithm>

namespace quorvel {

void OutputLines::feed(std::string_view chunk, std::vector<std::string>& lines) {
  // Only the new bytes are searched: a long run without a break costs its
  // length once, not once per read.
  const size_t searched = buffer_.size();
  buffer_.append(chunk);
  size_t start = 0;
  for (;;) {
    const size_t cut = buffer_.find_first_of("\r\n", std::max(start, searched));
    if (cut == std::string::npos) break;
    if (cut > start) lines.emplace_back(buffer_, start, cut - start);
    start = cut + 1;
  }
  buffer_.erase(0, start);
  while (buffer_.size() >= kLongestLine) {
    lines.emplace_back(buffer_, 0, kLongestLine);
    buffer_.erase(0, kLongestLine);
  }
}

void OutputLines::finish(std::vector<std::string>& lines) {
  if (!buffer_.empty()) lines.push_back(std::move(buffer_));
  buffer_.clear();
}

}  // namespace quorvel
