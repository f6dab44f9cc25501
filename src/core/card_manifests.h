#pragma once
// The checksum manifests of one date group's cards: each card's verified
// copies are collected as its transfers end, follow the EXIF re-sort, and
// are written once the group's local work is done. A card that was stopped
// before its transfers ended gets none.
//
// add() from the card threads; moves() and write_all() from the group's thread.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/checksum_manifest.h"
#include "core/copier.h"
#include "core/exif_organizer.h"

namespace quorvel {

class CardManifests {
 public:
  // One transfer of a card: its verified copies are below `target_root`.
  void add(const std::string& card_name, const std::string& target_root, const CopyResult& result);
  // Where the group's re-sort moves photos to.
  Moves& moves() { return moves_; }
  // Writes one manifest per card that has verified copies (an INFO line
  // each); a card with failed copies gets a WARNING that they are left out.
  void write_all(const std::string& working_folder, const std::string& stamp, const std::string& algo);

 private:
  struct Card {
    std::vector<ManifestEntry> entries;
    size_t left_out = 0;
  };
  std::mutex mutex_;  // guards cards_
  std::map<std::string, Card> cards_;  // by safe card folder name
  Moves moves_;
};

}  // namespace quorvel
