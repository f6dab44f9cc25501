#include "core/card_manifests.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// "DIGEST  NAME" as md5sum prints it, or "\DIGEST  NAME" with the name's
// backslash, line feed and carriage return escaped; absent when it is not.
std::optional<std::pair<std::string, std::string>> parse_manifest_line(std::string line) {
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped) line.erase(0, 1);
  const size_t gap = line.find(' ');
  if (gap == 0 || gap == std::string::npos || gap + 2 >= line.size()) return std::nullopt;
  if (line[gap + 1] != ' ' && line[gap + 1] != '*') return std::nullopt;
  const std::string digest = line.substr(0, gap);
  if (digest.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  const std::string raw = line.substr(gap + 2);
  if (!escaped) return std::make_pair(raw, digest);
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      name += raw[i];
      continue;
    }
    if (++i == raw.size()) return std::nullopt;
    switch (raw[i]) {
      case '\\': name += '\\'; break;
      case 'n': name += '\n'; break;
      case 'r': name += '\r'; break;
      default: return std::nullopt;
    }
  }
  return std::make_pair(name, digest);
}

void read_manifest(const fs::path& manifest, std::map<std::string, std::string>& digests) {
  std::ifstream in(manifest, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (auto entry = parse_manifest_line(line)) {
      digests[fs::path(entry->first).lexically_normal().string()] = entry->second;
    }
  }
}

}  // namespace

std::map<std::string, std::string> earlier_digests(const std::string& working_folder, const std::string& algo) {
  std::vector<fs::path> manifests;
  std::error_code ec;
  fs::directory_iterator it(fs::path(working_folder) / "checksums", ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().extension() == "." + algo && it->is_regular_file(type_ec)) manifests.push_back(it->path());
  }
  std::sort(manifests.begin(), manifests.end());  // named by the run's start: oldest first
  std::map<std::string, std::string> digests;
  for (const fs::path& manifest : manifests) read_manifest(manifest, digests);
  return digests;
}

void CardManifests::add(const std::string& card_name, const std::string& target_root, const CopyResult& result,
                        bool video) {
  std::vector<CardCopy> copies;
  size_t left_out = 0;
  for (const CopiedFile& file : result.files) {
    const bool in_place = file.state == CopiedFile::State::kCopied || file.state == CopiedFile::State::kComplete;
    if (!in_place) {
      ++left_out;
      continue;
    }
    // A copy found complete was listed by the run that verified it.
    const std::string digest = file.state == CopiedFile::State::kCopied ? file.digest : "";
    copies.push_back({card_name, (fs::path(target_root) / file.placed).string(), digest, video});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Card& card = cards_[card_name];
  card.copies.insert(card.copies.end(), copies.begin(), copies.end());
  card.left_out += left_out;
}

std::vector<CardCopy> CardManifests::copies() const {
  std::vector<CardCopy> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [name, card] : cards_) all.insert(all.end(), card.copies.begin(), card.copies.end());
  }
  std::vector<ManifestEntry> places;
  for (const CardCopy& copy : all) places.push_back({copy.path, copy.digest});
  follow_moves(places, moves_);
  for (size_t i = 0; i < all.size(); ++i) all[i].path = places[i].path;
  return all;
}

bool CardManifests::write_all(const std::string& working_folder, const std::string& stamp,
                              const std::string& algo) {
  std::map<std::string, size_t> left_out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (written_) return true;
    written_ = true;
    for (const auto& [name, card] : cards_) left_out[name] = card.left_out;
  }
  bool all_written = true;
  std::map<std::string, std::vector<ManifestEntry>> entries;
  for (const CardCopy& copy : copies()) {
    if (!copy.digest.empty()) entries[copy.card_name].push_back({copy.path, copy.digest});
  }
  for (const auto& [name, count] : left_out) {
    if (count > 0) {
      logger.warning("校驗清單未列入 " + std::to_string(count) + " 個未通過校驗或未完成的檔案 (" + name +
                     ")");
    }
    auto verified = entries.find(name);
    if (verified == entries.end()) continue;  // nothing new was verified in this run
    bool failed = false;
    write_manifest(working_folder, stamp, name, algo, std::move(verified->second), &failed);
    if (failed) all_written = false;
  }
  return all_written;
}

}  // namespace quorvel
