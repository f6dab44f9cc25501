#include "utils/output_lines.h"

namespace quorvel {

void OutputLines::feed(std::string_view chunk, std::vector<std::string>& lines) {
  buffer_.append(chunk);
  size_t start = 0;
  for (;;) {
    const size_t cut = buffer_.find_first_of("\r\n", start);
    if (cut == std::string::npos) break;
    if (cut > start) lines.emplace_back(buffer_, start, cut - start);
    start = cut + 1;
  }
  buffer_.erase(0, start);
}

void OutputLines::finish(std::vector<std::string>& lines) {
  if (!buffer_.empty()) lines.push_back(std::move(buffer_));
  buffer_.clear();
}

}  // namespace quorvel
