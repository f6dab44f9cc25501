/*
 * Answers whether a file still has the bytes some checksum manifest recorded for it. The first
 * question with a non-empty root loads the manifests into one map, keyed by normalised relative
 * path, so lines written later go unseen. A lookup tries the caller's digest first and hashes the
 * file only for lines of another algorithm.
 */
#include "core/listed_copies.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "core/checksum_manifest.h"
#include "utils/integrity_manager.h"

namespace quorvel {

namespace fs = std::filesystem;

void ListedCopies::load() {
  loaded_ = true;
  if (root_.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(fs::path(root_) / "checksums", ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path manifest = it->path();
    std::error_code type_ec;
    // The extension is the algorithm: `x.md5` gives `md5`. Without one, substr(0) on the empty
    // string stays in range and the entry is skipped below.
    const std::string algo = manifest.extension().string().substr(manifest.has_extension() ? 1 : 0);
    if (algo.empty() || manifest.filename().string().front() == '.' || !it->is_regular_file(type_ec)) continue;
    std::ifstream in(manifest, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (auto entry = parse_manifest_line(line)) {
        listed_[fs::path(entry->first).lexically_normal().string()].emplace_back(algo, entry->second);
      }
    }
  }
}

bool ListedCopies::lists_as_it_is(const std::string& path, const std::string& algo, const std::string& digest) {
  if (root_.empty()) return false;
  if (!loaded_) load();
  const auto name = manifest_name(root_, path);
  if (!name) return false;
  const auto lines = listed_.find(fs::path(*name).lexically_normal().string());
  if (lines == listed_.end()) return false;
  for (const auto& [line_algo, line_digest] : lines->second) {
    if (line_algo == algo) {
      if (line_digest == digest) return true;
      // Not a final no: another line may list the same path with the digest it has now.
      continue;
    }
    std::optional<std::string> now;
    try {
      now = IntegrityManager::calculate_hash(path, line_algo);
    } catch (const std::invalid_argument&) {  // a file there that is no manifest of ours
      continue;
    }
    if (now && *now == line_digest) return true;
  }
  return false;
}

}  // namespace quorvel
