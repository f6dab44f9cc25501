#pragma once
// What tells one card from another that mounts at the same place under the
// same label (every card of one camera maker has the same label, and often
// the same file names): the text of its SN.txt and its file system's own
// identity (the volume serial of FAT and exFAT), or the device it is on
// where the file system tells no identity. A backup
// takes it when it finds a card and again right before each transfer of
// that card, so a card swapped while it waited its turn is never copied
// under the serial of the card it replaced.
//
// No state; any thread. Asks the platform's disk source and reads SN.txt:
// a few tens of milliseconds.

#include <optional>
#include <string>

#include "utils/serial_file.h"

namespace quorvel {

struct CardFingerprint {
  SerialFile::State serial_state = SerialFile::State::kMissing;
  std::string serial;                       // SN.txt's text when read
  std::optional<std::string> device;        // disk4s1, sdb1
  std::optional<std::string> volume_uuid;   // the file system's own identity
  // The names, sizes and first bytes of the card's first few files: what
  // any user can read, so two write-protected cards of one camera (no
  // SN.txt) are told apart also by a user who may not read their devices
  // (no UUID). Absent when the card holds no file that can be read.
  std::optional<std::string> content_sample;
};

CardFingerprint take_card_fingerprint(const std::string& mount_point);

// Why the card that `now` describes is not the one `seen` describes, or
// absent when nothing tells them apart. A fact known when the card was seen
// that cannot be read now counts as a difference: the card is then not
// proven to be the same.
std::optional<std::string> card_difference(const CardFingerprint& seen, const CardFingerprint& now);

// The device change ("loop17 → loop18") of a card that card_difference
// takes as the same: it was taken out and seated again. Absent otherwise.
std::optional<std::string> card_reseated(const CardFingerprint& seen, const CardFingerprint& now);

}  // namespace quorvel
