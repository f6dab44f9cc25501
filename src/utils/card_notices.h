#pragma once
// Notices about an inserted card that the card scan, every few seconds,
// would otherwise repeat: each is said once while the card stays inserted,
// and again only after it was taken out and put back.
//
// Any thread.

#include <set>
#include <string>

namespace quorvel {

class CardNotices {
 public:
  // True the first time `notice` is asked for the card at `mount_point`
  // since it was inserted; false after that.
  static bool first_time(const std::string& mount_point, const std::string& notice);
  // Forgets the notices of every card not in `present` (its mount points).
  static void keep_only(const std::set<std::string>& present);
};

}  // namespace quorvel
