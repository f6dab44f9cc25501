/*
 * Names the cards in the order given, so the first card to want a name keeps it and later ones get
 * a suffix. Names are compared case-folded but returned in their own spelling.
 */
#include "core/serial_folders.h"

#include <set>

#include "utils/logger.h"
#include "utils/path_builder.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

std::string fold_case(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string base_name(const SDCard& card) {
  std::string sn = card.sn ? trim_whitespace(*card.sn) : std::string();
  return PathBuilder::safe_folder_name(sn.empty() ? card.volume_name : sn);
}

}  // namespace

std::map<std::string, std::string> assign_serial_folders(const std::vector<SDCard>& cards) {
  std::map<std::string, std::string> folders;
  std::set<std::string> taken;  // case-folded
  for (const SDCard& card : cards) {
    const std::string wanted = base_name(card);
    std::string name = wanted;
    if (taken.count(fold_case(name))) {
      // The suffix must survive any length cap, or the names would meet again.
      std::string volume = PathBuilder::safe_folder_name(card.volume_name).substr(0, 64);
      auto with_suffix = [&](const std::string& suffix) {
        // Shortens the head, not the suffix: "_EOS" leaves 196 bytes for the wanted name.
        std::string head = wanted.substr(0, 200 - suffix.size());
        return PathBuilder::safe_folder_name(head + suffix);
      };
      name = with_suffix("_" + volume);
      // With volume EOS, a third card wanting A1 tries A1_EOS, then A1_EOS_2.
      for (int n = 2; taken.count(fold_case(name)); ++n) name = with_suffix("_" + volume + "_" + std::to_string(n));
      logger.warning("卡片 " + card.mount_point + " 的序號資料夾 " + wanted + " 已被同日期的另一張卡片使用，改存入 " +
                     name);
    }
    taken.insert(fold_case(name));
    folders[card.mount_point] = name;
  }
  return folders;
}

}  // namespace quorvel
