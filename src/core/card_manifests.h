#pragma once
// The copies one date group made of its cards' files. Each verified copy is
// listed in its card's checksum manifest as it is placed, so a stop or a
// killed program leaves it listed (up to the last batch, which the next run
// with the card makes good). Each card's copies are
// collected as its transfers end: the verified ones with the digest taken
// from the card, and those the transfer found already complete in the target
// (or placed unchecked, with checksums off) without one; a file whose copy
// failed is not among them. They follow the EXIF re-sort, and once the
// group's local work is done they become the group's checksum manifests and
// the list the NAS stage copies on. A card that was stopped before its
// transfers ended gives none.
//
// add() from the card threads; the rest from the group's thread.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "core/checksum_manifest.h"
#include "core/copier.h"
#include "core/exif_organizer.h"
#include "core/manifest_writer.h"

namespace quorvel {

struct CardCopy {
  std::string card_name;  // the card's safe folder name
  std::string path;       // absolute, where the copy is now
  std::string digest;     // of the card's file when this run verified the copy, else empty
  bool video = false;
};

// Relative path -> digest, from the manifests earlier runs wrote in
// `{working_folder}/checksums` with `algo` (their file extension); a path
// listed twice takes the later manifest's digest. Lines that are not in
// md5sum's form are skipped; an unreadable folder gives none.
std::map<std::string, std::string> earlier_digests(const std::string& working_folder, const std::string& algo);

class CardManifests {
 public:
  // This run's manifests: their folder, name and digest. Without `listing`
  // (checksums off) nothing is verified and no manifest is written.
  void start(const std::string& working_folder, const std::string& stamp, const std::string& algo, bool listing);
  // Copies placed below `target_root` belong to the card `card_name`.
  void expect(const std::string& target_root, const std::string& card_name);
  // A copy this run placed (the copier's placed listener): listed at once
  // when it was verified.
  void placed(const std::string& target_root, const std::string& name, const std::string& digest);
  // Writes out the card's listed copies so far (a transfer of it ended).
  void flush(const std::string& card_name);
  // Every copy this run placed, by absolute path (lexically normal).
  std::set<std::string> own_copies() const;

  // One transfer of a card from `source_root` into `target_root`, by what
  // became of each listed file. A copy found complete that no manifest
  // lists (its run was killed before it listed it) is proven against the
  // card's file by digest and listed now.
  void add(const std::string& card_name, const std::string& source_root, const std::string& target_root,
           const CopyResult& result, bool video);
  // Where the group's re-sort moves photos to.
  Moves& moves() { return moves_; }
  // Every copy, where the re-sort left it, card by card.
  std::vector<CardCopy> copies() const;
  // Once: finishes each card's manifest with the copies where the re-sort
  // left them (an INFO line each); a card with failed copies gets a WARNING
  // that they are left out. False when a manifest could not be written (its
  // ERROR line names the card). Later calls do nothing and give true.
  bool write_all();
  // Each card's manifest, by card name, once written (empty when it has none).
  std::map<std::string, std::string> manifest_paths() const;

 private:
  struct Card {
    std::vector<CardCopy> copies;
    size_t left_out = 0;
    std::unique_ptr<ManifestWriter> manifest;  // made with its first entry
  };
  void list(const std::string& card_name, const ManifestEntry& entry);  // under mutex_
  // Of (card file, copy, digest known) the copies no manifest lists whose
  // bytes are the card file's, with its digest.
  std::vector<ManifestEntry> unlisted_proven(const std::vector<std::array<std::string, 3>>& complete);

  mutable std::mutex mutex_;           // guards everything below but moves_
  std::map<std::string, Card> cards_;  // by safe card folder name
  std::map<std::string, std::string> card_of_target_;  // target root -> card name
  std::set<std::string> own_;
  std::string working_folder_, stamp_, algo_;
  bool listing_ = false;
  std::optional<std::set<std::string>> listed_before_;  // names in the manifests, read once
  bool written_ = false;
  Moves moves_;
};

}  // namespace quorvel
