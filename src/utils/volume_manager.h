#pragma once
// Finds the mounted volumes that can be camera cards, identifies each card
// (its SN.txt serial, or a serial generated from its photos and written to
// it), and unmounts a card on request.
//
// Class-level operations; any thread may call them, also at the same time:
// builds of the same card are serialised (two overlapping scans never draw
// two serials for one new card). Every failure is reported on the bus;
// nothing here throws.

#include <optional>
#include <string>
#include <vector>

#include "utils/media_walk.h"
#include "utils/sd_card.h"

namespace quorvel {

class VolumeManager {
 public:
  // The cards of all mounted candidate volumes, in text order of their
  // identifiers, one per mount point. Empty when the listing fails. A volume
  // that holds one of `backup_folders` (the working and NAS folders) or an
  // earlier backup of ours, and no camera folder at its root, is a backup
  // disk (see is_backup_disk): it is not looked at at all
  // (no SN.txt is written to it) and not listed, so nothing ejects it.
  // A new card is walked with `lists` (a run's own), or the configuration's.
  static std::vector<SDCard> get_all_cards(const std::vector<std::string>& backup_folders = {},
                                           const MediaLists* lists = nullptr);
  // The name of a mounted candidate volume that holds `folder` and has a
  // camera folder at its root (a card the scan would list), or absent. Reads
  // the listing only: nothing is written to any volume.
  static std::optional<std::string> card_volume_holding(const std::string& folder);
  // The mount point of a partition the listing gave without one; absent when
  // not told or when the partition is APFS or EFI.
  static std::optional<std::string> _get_mount_point(const std::string& device);
  // Unmounts the volume; true only when the unmount command succeeded.
  static bool eject(const std::string& mount_point);
  // Whether the volume is still mounted there (a folder left behind by a
  // pulled card is not a mounted card).
  static bool is_still_mounted(const std::string& mount_point);

  // One card from a volume. Absent when the card cannot be identified (its
  // SN.txt exists but is no serial: unreadable, not valid text, a link, not
  // a regular file, or larger than 4 KiB; or, while a new card was walked,
  // it was pulled or another took its place, or SN.txt appeared); an ERROR
  // line names it then, and the file is left as it is. A new serial goes
  // onto the card that was walked and never over an existing SN.txt; one
  // that cannot be written to the card is remembered for it while the
  // program runs.
  static std::optional<SDCard> _build_card(const std::string& mount_point,
                                           const std::string& volume_name = "Untitled", double size_gb = 0,
                                           const MediaLists* lists = nullptr);
  // Writes content as the whole file, through a temporary file in the same
  // folder renamed over it, so a pulled card never holds half a serial.
  static bool _write_sn(const std::string& file_path, const std::string& content, int max_retries = 3);

  // Bytes as GB (2^30) with one decimal, an exact tie going to the even digit.
  static double size_in_gb(long long bytes);

  // Tests: forget the serials generated for cards that could not keep them,
  // as a new start of the program would.
  static void _forget_generated_serials();
};

}  // namespace quorvel
