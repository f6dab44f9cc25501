/*
 * Rewrites manifest lines whose file has left its listed place. The date folders are collected
 * once, then each manifest is parsed, its missing names are searched for by path and digest, and
 * the file is replaced only if at least one turned up. Names still missing keep their old line,
 * and the line order is unchanged.
 */
#include "core/manifest_repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/checksum_manifest.h"
#include "utils/integrity_manager.h"
#include "utils/logger.h"
#include "utils/numbered_name.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A re-sort that found its place taken uses a numbered name; a few suffice.
constexpr int kNumberedNamesTried = 3;

// lstat does not follow links, so even a dangling link counts as present and its line is left
// alone.
bool something_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The working folder's top-level folders a re-sort moves photos into.
std::vector<std::string> date_folders(const fs::path& working, const std::string& raw_suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(working, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // Strictly longer: a folder named exactly like the suffix has nothing before it and is not
    // taken.
    if (name.size() > raw_suffix.size() && name.compare(name.size() - raw_suffix.size(), raw_suffix.size(), raw_suffix) == 0 &&
        it->is_directory(type_ec)) {
      found.push_back(name);
    }
  }
  // Directory order is arbitrary; sorting fixes which folder is tried first when several hold a
  // match.
  std::sort(found.begin(), found.end());
  return found;
}

// Where a re-sort may have put the listed `name`, holding `digest`.
std::optional<std::string> find_moved(const fs::path& working, const std::string& name, const std::string& digest,
                                      const std::vector<std::string>& folders, const std::string& algo) {
  const fs::path listed(name);
  const std::vector<fs::path> parts(listed.begin(), listed.end());
  // Drops leading folders one at a time but leaves at least two parts. With `a/b/c.jpg`, split 1
  // tries `b/c.jpg` in each date folder, and split 2 fails 2 + 1 < 3; a two-part name such as
  // `a/c.jpg` is never searched for.
  for (size_t split = 1; split + 1 < parts.size(); ++split) {
    fs::path rest;
    for (size_t i = split; i < parts.size(); ++i) rest /= parts[i];
    for (const std::string& folder : folders) {
      auto holds_it = [&](const std::string& candidate) {
        // The cheap file test comes first, so only regular files are hashed.
        return is_regular(working / candidate) &&
               IntegrityManager::calculate_hash((working / candidate).string(), algo) == digest;
      };
      const Numbering tried{.most = 1 + kNumberedNamesTried};
      if (auto found = first_numbered_name((fs::path(folder) / rest).string(), tried, holds_it)) return found;
    }
  }
  return std::nullopt;
}

void repair(const fs::path& working, const fs::path& manifest, const std::vector<std::string>& folders,
            const std::string& algo) {
  std::vector<std::pair<std::string, std::string>> lines;  // name, digest
  std::ifstream in(manifest, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    auto entry = parse_manifest_line(line);
    if (!entry) return;  // not ours to rewrite: a line we cannot read back
    lines.push_back(*entry);
  }
  size_t found = 0;
  for (auto& [name, digest] : lines) {
    // Only presence counts here; a file that is there with other bytes keeps its line.
    if (something_at(working / name)) continue;
    if (auto moved = find_moved(working, name, digest, folders, algo)) {
      name = *moved;
      ++found;
    }
  }
  if (found == 0) return;
  std::string text;
  for (const auto& [name, digest] : lines) text += manifest_line(digest, name);
  try {
    replace_manifest(manifest.string(), text);
  } catch (const std::system_error& e) {
    logger.warning("無法更新校驗清單 " + drop_invalid_utf8(manifest.string()) + ": " + e.code().message());
    return;
  }
  logger.info("校驗清單已更新為照片現在的位置: " + drop_invalid_utf8(manifest.string()) + " (" + std::to_string(found) + " 個)");
}

}  // namespace

void repair_moved_listings(const std::string& working_folder, const std::string& algo,
                           const std::string& raw_suffix) {
  const fs::path working(working_folder);
  std::vector<fs::path> manifests;
  std::error_code ec;
  for (fs::directory_iterator it(working / "checksums", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Other extensions are passed over, since find_moved hashes with `algo` and could not compare
    // their digests.
    if (it->path().extension() == "." + algo && it->is_regular_file(type_ec)) manifests.push_back(it->path());
  }
  // An empty suffix would match each folder name, making all top-level folders candidates.
  if (manifests.empty() || raw_suffix.empty()) return;
  const std::vector<std::string> folders = date_folders(working, raw_suffix);
  for (const fs::path& manifest : manifests) repair(working, manifest, folders, algo);
}

}  // namespace quorvel
