#pragma once
// Serials generated for cards that could not keep them in SN.txt (a locked
// card, a read-only or full file system), remembered per mount point while
// the program runs: such a card keeps one serial from scan to scan, and the
// scan every few seconds does not walk it and read its photos again.
//
// A remembered serial is handed out again only while the same card is
// there: the same file system (device), size and first media file (path and
// size). A different card put in the same place is
// walked like any new one. Any thread; one lock guards the table.

#include <optional>
#include <string>

#include "utils/media_walk.h"

namespace quorvel {

struct GeneratedSerial {
  std::string serial;
  std::string date;  // YYYYMMDD
  std::optional<std::string> model;
  double size_gb = 0;
  MediaFile first_media;
};

// The serial remembered for the card mounted there, when it is still that card.
std::optional<GeneratedSerial> recall_generated_serial(const std::string& mount_point, double size_gb);
void remember_generated_serial(const std::string& mount_point, const GeneratedSerial& generated);
void forget_generated_serial(const std::string& mount_point);
void forget_all_generated_serials();

}  // namespace quorvel
