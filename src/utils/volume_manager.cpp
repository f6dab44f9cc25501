/*
 * Finds camera cards among the mounted volumes and ejects them, leaving the system's side to
 * disk_source(). get_all_cards works in two passes: it first gathers mounted volumes as candidates
 * by identifier, then hands each distinct mount point that is not a backup disk to _build_card.
 * card_volume_holding takes a fresh listing of its own and does not depend on an earlier scan.
 * eject turns the tool's result into one message for the user and a bool.
 */
#include "utils/volume_manager.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/disk_source.h"
#include "utils/backup_volumes.h"
#include "utils/card_notices.h"
#include "utils/logger.h"
#include "utils/tool_errors.h"

namespace quorvel {

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A mounted volume that may be a card. It is held back until the whole listing is read, because a
// disk that proves to be an image takes its entries out again.
struct Candidate {
  std::string mount_point;
  std::string volume_name;
  double size_gb = 0;
};

}  // namespace

// Gives the size in units of 2^30 bytes with one decimal; zero and negative sizes give 0. For
// 32000000000 bytes, q is 298 with a small remainder, so 29.8. Ties go to the even tenth:
// 268435456 bytes is exactly 2.5 tenths and gives 0.2, while 805306368 is 7.5 tenths and gives
// 0.8.
double VolumeManager::size_in_gb(long long bytes) {
  if (bytes <= 0) return 0.0;
  // Exact integer arithmetic: tenths of a GB, rounded half to even.
  unsigned __int128 tenths_scaled = static_cast<unsigned __int128>(bytes) * 10;
  const unsigned __int128 unit = static_cast<unsigned __int128>(1) << 30;
  unsigned long long q = static_cast<unsigned long long>(tenths_scaled / unit);
  unsigned __int128 r = tenths_scaled % unit;
  if (r * 2 > unit || (r * 2 == unit && (q % 2) == 1)) ++q;
  return static_cast<double>(q) / 10.0;
}

std::vector<SDCard> VolumeManager::get_all_cards(const std::vector<std::string>& backup_folders,
                                                 const MediaLists* lists) {
  DiskListing listing = disk_source().list_disks();
  // Returns before the notices are touched, so a listing that failed does not count as all cards
  // taken out.
  if (!listing.answered) return {};
  if (listing.parse_error) {
    logger.error("Failed to parse " + listing.source + ": " + *listing.parse_error);
    return {};
  }

  // Ordered by identifier as plain text: disk10s1 comes before disk2s1.
  std::map<std::string, Candidate> candidates;
  for (const DiskEntry& disk : listing.disks) {
    const std::string& disk_id = disk.device_identifier;
    if (disk.mount_point && !disk.mount_point->empty()) {
      const std::string& mp = *disk.mount_point;
      if (!disk.os_internal && mp != "/" && mp.rfind("/System", 0) != 0) {
        candidates[disk_id] = {mp, disk.volume_name.value_or("Untitled"), size_in_gb(disk.size)};
      }
    }
    bool disk_image = false;
    for (const PartitionEntry& part : disk.partitions) {
      std::string type = upper(part.content);
      std::string name = lower(part.volume_name.value_or(""));
      if (((type == "HFS" || type == "APFS") && part.read_only) || contains(name, "fcpx")) {
        // The rest of the disk's partitions need no look: whatever was gathered for this disk, its
        // own mount included, is erased below.
        disk_image = true;
        break;
      }
      // Part of the type is enough here, so a writable APFS partition, which passed the image test
      // above, is skipped too.
      if (contains(type, "EFI") || contains(type, "APFS") || contains(type, "GUID_PARTITION_TABLE")) continue;
      if (contains(name, "bootcamp")) continue;
      double size = size_in_gb(part.size);
      std::string name_for_card = part.volume_name.value_or("Untitled");
      if (part.mount_point && !part.mount_point->empty()) {
        // Mounted or not by the listing's account, a partition gets in only with a mount point;
        // where the listing gives none, _get_mount_point asks about that partition by itself.
        candidates[part.device_identifier] = {*part.mount_point, name_for_card, size};
      } else if (auto mp = _get_mount_point(part.device_identifier); mp && !mp->empty()) {
        candidates[part.device_identifier] = {*mp, name_for_card, size};
      }
    }
    if (disk_image) {
      // By plain prefix, as the listing names a disk's volumes after it.
      for (auto it = candidates.begin(); it != candidates.end();) {
        it = it->first.rfind(disk_id, 0) == 0 ? candidates.erase(it) : std::next(it);
      }
    }
  }

  std::vector<SDCard> cards;
  std::set<std::string> handled;
  // Built from every candidate, backup disks included, before the set is emptied and used again to
  // spot repeated mount points.
  for (const auto& [id, c] : candidates) handled.insert(c.mount_point);
  // A card taken out and put back is told about anew.
  CardNotices::keep_only(handled);
  handled.clear();
  for (const auto& [id, c] : candidates) {
    // The first identifier in text order wins: if disk4 and disk4s1 share a mount point, the name
    // and size of disk4 are used and disk4s1 is passed over.
    if (!handled.insert(c.mount_point).second) continue;
    if (is_backup_disk(c.mount_point, backup_folders)) continue;
    try {
      if (auto card = _build_card(c.mount_point, c.volume_name, c.size_gb, lists)) cards.push_back(std::move(*card));
    } catch (const std::exception& e) {
      // One card that cannot be looked at must not hide the others.
      logger.error("無法識別此卡，略過 (" + c.mount_point + "): " + e.what());
    }
  }
  return cards;
}

std::optional<std::string> VolumeManager::card_volume_holding(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  DiskListing listing = disk_source().list_disks();
  // The folder test comes before the search for a camera folder, so volumes that do not hold the
  // folder are not searched. The root mount is never taken for a card.
  auto holds = [&](const std::optional<std::string>& mount_point) {
    return mount_point && !mount_point->empty() && *mount_point != "/" && folder_is_on_volume(folder, *mount_point) &&
           has_camera_folder_at_root(*mount_point);
  };
  for (const DiskEntry& disk : listing.disks) {
    if (!disk.os_internal && holds(disk.mount_point)) return disk.volume_name.value_or("Untitled");
    for (const PartitionEntry& part : disk.partitions)
      if (holds(part.mount_point)) return part.volume_name.value_or("Untitled");
  }
  return std::nullopt;
}

std::optional<std::string> VolumeManager::_get_mount_point(const std::string& device) {
  auto info = disk_source().partition_info(device);
  if (!info) return std::nullopt;
  const std::string type = upper(info->partition_type);
  // The type is checked again here, as this answer comes from a separate query and not from the
  // listing.
  if (contains(type, "APPLE_APFS") || contains(type, "EFI")) return std::nullopt;
  return info->mount_point;
}

bool VolumeManager::eject(const std::string& mount_point) {
  UnmountResult r = disk_source().unmount(mount_point);
  if (!r.started) {
    log_tool_words("eject", r.error);
    logger.error("退卡失敗 (" + mount_point + "): 無法執行退卡工具");
    return false;
  }
  if (r.exit_status == 0) {
    logger.info("已成功退出磁碟: " + mount_point);
    return true;
  }
  // The tool's own words go to the log first; the user's message carries the known cause or, when
  // none matches, the exit status.
  log_tool_words("eject", r.error_output);
  const std::string cause = cause_of_tool_error(r.error_output);
  logger.error("退卡失敗 (" + mount_point + "): " +
               (cause.empty() ? "退卡工具回報錯誤 (結束碼 " + std::to_string(r.exit_status) + ")" : cause));
  return false;
}

bool VolumeManager::is_still_mounted(const std::string& mount_point) {
  return disk_source().is_mounted(mount_point);
}

}  // namespace quorvel
