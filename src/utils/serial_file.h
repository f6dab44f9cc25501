#pragma once
// Reading a card's serial file, SN.txt, whatever the card holds under that
// name: a link is not followed off the card, a FIFO or device is never
// opened (it would block or never end), and no more than a serial's worth of
// bytes is read. Any thread.

#include <cstddef>
#include <string>

namespace quorvel {

// The largest SN.txt taken for a serial. A generated serial is far shorter;
// anything bigger is not a serial.
constexpr size_t kMaxSerialFileBytes = 4096;

struct SerialFile {
  enum class State {
    kMissing,     // no SN.txt: the card has no serial yet
    kRead,        // `serial` holds it
    kUnreadable,  // SN.txt exists but is no serial; `error` says why
  };
  State state = State::kMissing;
  std::string serial;  // without a leading byte-order mark and surrounding white space
  std::string error;
};

// SN.txt must be a regular file (not a link), at most kMaxSerialFileBytes
// long, readable, and valid UTF-8 text.
SerialFile read_serial_file(const std::string& path);

}  // namespace quorvel
