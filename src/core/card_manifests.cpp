#include "core/card_manifests.h"

#include <filesystem>

#include "utils/logger.h"

namespace quorvel {

namespace fs = std::filesystem;

void CardManifests::add(const std::string& card_name, const std::string& target_root, const CopyResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Card& card = cards_[card_name];
  for (const auto& copy : result.verified_files) {
    card.entries.push_back({(fs::path(target_root) / copy.path).string(), copy.digest});
  }
  card.left_out += result.failed_files().size();
}

void CardManifests::write_all(const std::string& working_folder, const std::string& stamp,
                              const std::string& algo) {
  std::map<std::string, Card> cards;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cards.swap(cards_);
  }
  for (auto& [name, card] : cards) {
    if (card.left_out > 0) {
      logger.warning("校驗清單未列入 " + std::to_string(card.left_out) + " 個未通過校驗或未完成的檔案 (" + name + ")");
    }
    if (card.entries.empty()) continue;  // nothing new was verified in this run
    follow_moves(card.entries, moves_);
    write_manifest(working_folder, stamp, name, algo, std::move(card.entries));
  }
}

}  // namespace quorvel
