#include "utils/card_fingerprint.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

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

// The first few files of the card (below DCIM when it has one), in name
// order among the first entries its folders list, each as its name, size
// and first bytes, folded into one number.
std::optional<std::string> content_sample(const std::string& mount_point) {
  namespace fs = std::filesystem;
  constexpr int kEntriesLooked = 400;
  constexpr size_t kFilesSampled = 3;
  constexpr size_t kBytesSampled = 64 * 1024;
  std::error_code error;
  const fs::path dcim = fs::path(mount_point) / "DCIM";
  const fs::path root = fs::is_directory(dcim, error) ? dcim : fs::path(mount_point);
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (int looked = 0; !error && it != fs::recursive_directory_iterator() && looked < kEntriesLooked; ++looked) {
    if (it->is_regular_file(error) && it->path().filename().string().rfind('.', 0) != 0) files.push_back(it->path());
    it.increment(error);
  }
  std::sort(files.begin(), files.end());
  if (files.size() > kFilesSampled) files.resize(kFilesSampled);
  std::string sampled;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string head(kBytesSampled, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.bad()) return std::nullopt;
    head.resize(static_cast<size_t>(in.gcount()));
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    sampled += file.lexically_relative(root).string() + '\0' + std::to_string(size) + '\0' + head;
  }
  if (sampled.empty()) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%016zx", std::hash<std::string>{}(sampled));
  return std::string(text);
}

CardFingerprint take_card_fingerprint(const std::string& mount_point) {
  CardFingerprint card;
  const SerialFile file = read_serial_file((std::filesystem::path(mount_point) / "SN.txt").string());
  card.serial_state = file.state;
  card.serial = file.serial;
  DiskSource& source = disk_source();
  card.device = source.device_of_path(mount_point);
  if (card.device) card.volume_uuid = source.volume_uuid(*card.device);
  card.content_sample = content_sample(mount_point);
  return card;
}

std::optional<std::string> card_difference(const CardFingerprint& seen, const CardFingerprint& now) {
  // An unreadable SN.txt proves nothing, also when it was unreadable before.
  if (seen.serial_state != now.serial_state || seen.serial != now.serial ||
      now.serial_state == SerialFile::State::kUnreadable) {
    return "SN.txt " + serial_text(seen) + " → " + serial_text(now);
  }
  // The device changes whenever a card is seated again (every insert gets
  // the next loop or diskN): it tells cards apart only where the file
  // system gave no identity of its own.
  if (seen.volume_uuid) {
    if (auto differs = fact_difference("volume", seen.volume_uuid, now.volume_uuid)) return differs;
  } else if (auto differs = fact_difference("device", seen.device, now.device)) {
    return differs;
  }
  return fact_difference("files", seen.content_sample, now.content_sample);
}

std::optional<std::string> card_reseated(const CardFingerprint& seen, const CardFingerprint& now) {
  if (!seen.device || !now.device || seen.device == now.device) return std::nullopt;
  return *seen.device + " → " + *now.device;
}

}  // namespace quorvel
