/*
 * Tracks a date group's copies per card and turns them into checksum manifests. start() and
 * expect() must come first, since placed() finds the card through the target root and lists a
 * verified copy at once. add() then takes a finished transfer's results, proves copies found
 * complete that earlier manifests lack, and stores the card's copies. After the re-sort has filled
 * the moves, copies() and write_all() apply them to the recorded paths. Hashing and the final
 * writing happen outside the mutex, so card threads are not held up by them.
 */
#include "core/card_manifests.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "utils/integrity_manager.h"
#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

void read_manifest(const fs::path& manifest, std::map<std::string, std::string>& digests) {
  std::ifstream in(manifest, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (auto entry = parse_manifest_line(line)) {
      // Normalising makes "./a/b.jpg" and "a/b.jpg" one key, and plain assignment lets a later
      // line replace an earlier one.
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
    // A separate error code, so that an entry whose type can't be read is skipped without ending
    // the loop, which stops on `ec`.
    std::error_code type_ec;
    if (it->path().extension() == "." + algo && it->is_regular_file(type_ec)) manifests.push_back(it->path());
  }
  std::sort(manifests.begin(), manifests.end());  // named by the run's start: oldest first
  std::map<std::string, std::string> digests;
  for (const fs::path& manifest : manifests) read_manifest(manifest, digests);
  return digests;
}

void CardManifests::start(const std::string& working_folder, const std::string& stamp, const std::string& algo,
                          bool listing) {
  std::lock_guard<std::mutex> lock(mutex_);
  working_folder_ = working_folder;
  stamp_ = stamp;
  algo_ = algo;
  listing_ = listing;
}

void CardManifests::expect(const std::string& target_root, const std::string& card_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  card_of_target_[target_root] = card_name;
}

void CardManifests::placed(const std::string& target_root, const std::string& name, const std::string& digest) {
  const fs::path path = fs::path(target_root) / name;
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the checks below, so copies placed without a digest also count as this run's
  // own.
  own_.insert(path.lexically_normal().string());
  auto card = card_of_target_.find(target_root);
  if (!listing_ || digest.empty() || card == card_of_target_.end()) return;
  list(card->second, {path.string(), digest});
}

void CardManifests::list(const std::string& card_name, const ManifestEntry& entry) {
  Card& card = cards_[card_name];
  if (!card.manifest) card.manifest = std::make_unique<ManifestWriter>(working_folder_, stamp_, card_name, algo_);
  card.manifest->add(entry);
}

void CardManifests::flush(const std::string& card_name) {
  // The pointer is fetched under the lock but flushed outside it. That works because a card's
  // writer, once made, is never replaced or removed.
  ManifestWriter* manifest = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto card = cards_.find(card_name);
    if (card != cards_.end()) manifest = card->second.manifest.get();
  }
  if (manifest) manifest->flush();  // lives as long as this object
}

std::set<std::string> CardManifests::own_copies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return own_;
}

std::vector<ManifestEntry> CardManifests::unlisted_proven(const std::vector<std::array<std::string, 3>>& complete) {
  std::vector<std::array<std::string, 3>> unlisted;
  std::string algo;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listing_ || complete.empty()) return {};
    // The earlier manifests are read on the first call that has complete files, and the set is
    // reused for later transfers.
    if (!listed_before_) {
      listed_before_.emplace();
      for (const auto& [name, digest] : earlier_digests(working_folder_, algo_)) listed_before_->insert(name);
    }
    for (const auto& entry : complete) {
      auto name = manifest_name(working_folder_, entry[1]);
      // A copy for which manifest_name gives no name can't be listed, so it is passed over.
      if (name && !listed_before_->count(*name)) unlisted.push_back(entry);
    }
    algo = algo_;
  }
  std::vector<ManifestEntry> proven;
  for (const auto& [card_file, copy, known] : unlisted) {
    // A digest already known saves reading the card's file again; the copy itself is hashed in
    // every case.
    const std::optional<std::string> card_digest =
        known.empty() ? IntegrityManager::calculate_hash(card_file, algo) : std::optional<std::string>(known);
    const auto copy_digest = IntegrityManager::calculate_hash(copy, algo);
    // The first test matters: if neither file gave a digest, two absent values would compare equal
    // and pass as proven.
    if (card_digest && card_digest == copy_digest) proven.push_back({copy, *card_digest});
  }
  return proven;
}

void CardManifests::add(const std::string& card_name, const std::string& source_root,
                        const std::string& target_root, const CopyResult& result, bool video) {
  std::vector<CardCopy> copies;
  std::vector<std::array<std::string, 3>> complete;  // card file, copy, the card's digest when read
  size_t left_out = 0;
  for (const CopiedFile& file : result.files) {
    const bool in_place = file.state == CopiedFile::State::kCopied || file.state == CopiedFile::State::kComplete;
    if (!in_place) {
      // Only counted here; write_all() names the total in its warning.
      ++left_out;
      continue;
    }
    const std::string copy = (fs::path(target_root) / file.placed).string();
    if (file.state == CopiedFile::State::kComplete) {
      complete.push_back({(fs::path(source_root) / file.listed).string(), copy, file.digest});
      continue;
    }
    // Not listed in the manifest here, as placed() does that when a copy lands. Of one copied, one
    // complete and one failed file, this loop puts the first in `copies`, the second in
    // `complete`, and raises left_out to 1.
    copies.push_back({card_name, copy, file.digest, video});
  }
  // A copy found complete was listed by the run that verified it, unless
  // that run was killed first.
  std::map<std::string, std::string> proven;
  // Must run before the lock below is taken: unlisted_proven() locks the same non-recursive mutex
  // and would deadlock. Its hashing can also take long.
  for (const ManifestEntry& entry : unlisted_proven(complete)) proven[entry.path] = entry.digest;
  for (const auto& [card_file, copy, known] : complete) {
    // A complete copy that was already listed, or whose proof failed, is still kept for the group,
    // but without a digest.
    auto digest = proven.find(copy);
    copies.push_back({card_name, copy, digest == proven.end() ? "" : digest->second, video});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [copy, digest] : proven) list(card_name, {copy, digest});
  // Creates the card's entry even when the transfer gave no copies, so the card still shows up in
  // manifest_paths() and its left-out count is kept.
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
  // `places` has one element per copy in the same order, which lets the loop after follow_moves()
  // write the new paths back by index.
  for (const CardCopy& copy : all) places.push_back({copy.path, copy.digest});
  follow_moves(places, moves_);
  for (size_t i = 0; i < all.size(); ++i) all[i].path = places[i].path;
  return all;
}

std::map<std::string, std::string> CardManifests::manifest_paths() const {
  std::map<std::string, std::string> paths;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, card] : cards_) paths[name] = card.manifest ? card.manifest->path() : "";
  return paths;
}

bool CardManifests::write_all() {
  std::map<std::string, size_t> left_out;
  // Raw pointers are gathered under the lock and used after it; cards_ keeps ownership of the
  // writers.
  std::vector<ManifestWriter*> manifests;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (written_) return true;
    written_ = true;
    for (const auto& [name, card] : cards_) {
      left_out[name] = card.left_out;
      if (card.manifest) manifests.push_back(card.manifest.get());
    }
  }
  for (const auto& [name, count] : left_out) {
    if (count > 0) {
      logger.warning("校驗清單未列入 " + std::to_string(count) + " 個未通過校驗或未完成的檔案 (" + name +
                     ")");
    }
  }
  bool all_written = true;
  for (ManifestWriter* manifest : manifests) {
    manifest->finish(moves_);
    // One failed manifest doesn't stop the loop, so the other cards still get theirs finished.
    if (manifest->failed()) all_written = false;
  }
  return all_written;
}

}  // namespace quorvel
