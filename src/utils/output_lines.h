#pragma once
// The one line reader for a child's output: cuts the byte stream at every
// CR or LF, wherever the reads happen to end. rsync and the DNG converter
// redraw their progress in place with a bare CR, so a CR ends a line as LF
// does (CRLF therefore gives one line). Lines keep their bytes as printed;
// empty lines are dropped. A run of bytes without a break (a converter
// printing dots) goes on in pieces of at most about kLongestLine.
//
// A small per-stream object: it belongs to the thread that reads its stream.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class OutputLines {
 public:
  // Appends the lines this chunk completes to `lines`.
  void feed(std::string_view chunk, std::vector<std::string>& lines);
  // End of output: hands on what is left unended.
  void finish(std::vector<std::string>& lines);
  // Far beyond any line of a tool's (a name is at most a few KB).
  static constexpr size_t kLongestLine = size_t(1) << 20;

 private:
  std::string buffer_;
};

}  // namespace quorvel
