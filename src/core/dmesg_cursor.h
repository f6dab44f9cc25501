#pragma once
// Which lines of the kernel's message buffer are new since the last look.
//
// The buffer is read without clearing it (clearing would take the messages
// away from every other user of the machine), so each look sees the older
// lines again. The cursor remembers the last lines it saw and hands out only
// what follows them; when they are all gone (cleared, or wrapped past them),
// every line is new.
//
// Not synchronised: its owner holds a lock around each call.

#include <string>
#include <vector>

namespace quorvel {

class DmesgCursor {
 public:
  // The lines of `output` after those seen last time (all of them on the
  // first look), and remembers where this look ended.
  std::vector<std::string> take_new_lines(const std::string& output);
  // Remembers where `output` ends without handing out anything: what the
  // buffer held before this moment is not news.
  void mark(const std::string& output);

 private:
  size_t end_of_seen(const std::vector<std::string>& lines) const;

  // Matched as a block, so that a message repeated word for word (without
  // time stamps) is not taken for the last one seen.
  static constexpr size_t kTailLines = 16;
  std::vector<std::string> tail_;  // the last lines seen, oldest first
};

}  // namespace quorvel
