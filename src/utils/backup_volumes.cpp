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

// A folder a run of ours wrote into: "checksums" holding a "*.md5" manifest,
// or "reports" holding a run's report as ".html" and ".json" of one name.
bool is_working_folder(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder / "checksums", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().extension() == ".md5" && it->is_regular_file(type_ec)) return true;
  }
  for (fs::directory_iterator it(folder / "reports", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().extension() != ".json" || !it->is_regular_file(type_ec)) continue;
    if (fs::is_regular_file(fs::path(it->path()).replace_extension(".html"), type_ec)) return true;
  }
  return false;
}

// The folder or one below it, `depth` levels down, is a working folder. Links
// are not followed: they may lead off the volume.
bool holds_working_folder(const fs::path& folder, int depth) {
  if (is_working_folder(folder)) return true;
  if (depth == 0) return false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
    if (holds_working_folder(it->path(), depth - 1)) return true;
  }
  return false;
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

bool holds_backup_layout(const std::string& mount_point) { return holds_working_folder(mount_point, 2); }

bool is_backup_disk(const std::string& mount_point, const std::vector<std::string>& backup_folders) {
  if (has_camera_folder_at_root(mount_point)) return false;
  for (const std::string& folder : backup_folders)
    if (folder_is_on_volume(folder, mount_point)) return true;
  return holds_backup_layout(mount_point);
}

}  // namespace quorvel
