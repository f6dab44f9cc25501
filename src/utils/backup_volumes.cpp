#include "utils/backup_volumes.h"

#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

bool folder_is_on_volume(const std::string& folder, const std::string& mount_point) {
  if (folder.empty() || mount_point.empty()) return false;
  std::error_code ec;
  const fs::path inside = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  const fs::path volume = fs::weakly_canonical(mount_point, ec);
  if (ec) return false;
  // Component by component: /media/CARD2 is not below /media/CARD.
  auto v = volume.begin();
  auto i = inside.begin();
  for (; v != volume.end(); ++v, ++i) {
    if (v->empty()) continue;  // the trailing "" of a path that ends in "/"
    if (i == inside.end() || *i != *v) return false;
  }
  return true;
}

bool has_camera_folder_at_root(const std::string& mount_point) {
  static const char* const kCameraFolders[] = {"DCIM", "PRIVATE", "AVCHD", "CONTENTS", "XDROOT"};
  std::error_code ec;
  for (fs::directory_iterator it(mount_point, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const std::string name = upper_ascii(it->path().filename().string());
    for (const char* camera_folder : kCameraFolders)
      if (name == camera_folder) return true;
  }
  return false;
}

bool is_backup_disk(const std::string& mount_point, const std::vector<std::string>& backup_folders) {
  for (const std::string& folder : backup_folders)
    if (folder_is_on_volume(folder, mount_point)) return !has_camera_folder_at_root(mount_point);
  return false;
}

}  // namespace quorvel
