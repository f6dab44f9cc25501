/*
 * Filters the scanned cards against the user's unticked list, matching on mount point and serial
 * together, and logs a warning for each card it drops.
 */
#include "core/card_choice.h"

#include <algorithm>

#include "utils/logger.h"

namespace quorvel {

namespace {
bool is_unticked(const SDCard& card, const std::vector<UntickedCard>& unticked) {
  return std::any_of(unticked.begin(), unticked.end(), [&](const UntickedCard& u) {
    return u.mount_point == card.mount_point && u.sn == card.sn.value_or("");
  });
}
}  // namespace

std::vector<SDCard> without_unticked_cards(std::vector<SDCard> cards, const std::vector<UntickedCard>& unticked) {
  std::vector<SDCard> kept;
  for (SDCard& card : cards) {
    if (is_unticked(card, unticked)) {
      logger.warning("未勾選，此卡本次不備份: " + card.volume_name + " (" + card.mount_point + ")");
    } else {
      // Moving is fine because `cards` is a by-value parameter and each element is visited once.
      kept.push_back(std::move(card));
    }
  }
  return kept;
}

}  // namespace quorvel
