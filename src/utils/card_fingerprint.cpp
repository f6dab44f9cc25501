#include "utils/card_fingerprint.h"

#include <filesystem>

#include "platform/disk_source.h"

namespace quorvel {

namespace {

// A fact the card gave when it was seen must be given again, and the same.
std::optional<std::string> fact_difference(const char* what, const std::optional<std::string>& seen,
                                           const std::optional<std::string>& now) {
  if (!seen || seen == now) return std::nullopt;
  return std::string(what) + " " + *seen + " → " + now.value_or("(unknown)");
}

std::string serial_text(const CardFingerprint& card) {
  switch (card.serial_state) {
    case SerialFile::State::kRead: return "'" + card.serial + "'";
    case SerialFile::State::kMissing: return "(none)";
    case SerialFile::State::kUnreadable: return "(unreadable)";
  }
  return "";
}

}  // namespace

CardFingerprint take_card_fingerprint(const std::string& mount_point) {
  CardFingerprint card;
  const SerialFile file = read_serial_file((std::filesystem::path(mount_point) / "SN.txt").string());
  card.serial_state = file.state;
  card.serial = file.serial;
  DiskSource& source = disk_source();
  card.device = source.device_of_path(mount_point);
  if (card.device) card.volume_uuid = source.volume_uuid(*card.device);
  return card;
}

std::optional<std::string> card_difference(const CardFingerprint& seen, const CardFingerprint& now) {
  // An unreadable SN.txt proves nothing, also when it was unreadable before.
  if (seen.serial_state != now.serial_state || seen.serial != now.serial ||
      now.serial_state == SerialFile::State::kUnreadable) {
    return "SN.txt " + serial_text(seen) + " → " + serial_text(now);
  }
  if (auto differs = fact_difference("device", seen.device, now.device)) return differs;
  return fact_difference("volume", seen.volume_uuid, now.volume_uuid);
}

}  // namespace quorvel
