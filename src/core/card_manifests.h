#pragma once
// The copies one date group made of its cards' files. Each card's copies are
// collected as its transfers end: the verified ones with the digest taken
// from the card, and those the transfer found already complete in the target
// (or placed unchecked, with checksums off) without one; a file whose copy
// failed is not among them. They follow the EXIF re-sort, and once the
// group's local work is done they become the group's checksum manifests and
// the list the NAS stage copies on. A card that was stopped before its
// transfers ended gives none.
//
// add() from the card threads; the rest from the group's thread.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/checksum_manifest.h"
#include "core/copier.h"
#include "core/exif_organizer.h"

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
  // One transfer of a card into `target_root`, by what became of each
  // listed file.
  void add(const std::string& card_name, const std::string& target_root, const CopyResult& result, bool video);
  // Where the group's re-sort moves photos to.
  Moves& moves() { return moves_; }
  // Every copy, where the re-sort left it, card by card.
  std::vector<CardCopy> copies() const;
  // Once: writes one manifest per card that has verified copies (an INFO
  // line each); a card with failed copies gets a WARNING that they are left
  // out. False when a manifest could not be written (its ERROR line names
  // the card). Later calls do nothing and give true.
  bool write_all(const std::string& working_folder, const std::string& stamp, const std::string& algo);

 private:
  struct Card {
    std::vector<CardCopy> copies;
    size_t left_out = 0;
  };
  mutable std::mutex mutex_;           // guards cards_ and written_
  std::map<std::string, Card> cards_;  // by safe card folder name
  bool written_ = false;
  Moves moves_;
};

}  // namespace quorvel
