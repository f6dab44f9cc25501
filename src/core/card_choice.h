#pragma once
// Which of the scanned cards a run backs up: every card but those the user
// unticked in the card list. A card is left out only when it is still the
// card the list showed (the same mount point and serial); a card put in its
// place since is another card and comes in, as a new card comes ticked.

#include <vector>

#include "core/run_settings.h"
#include "utils/sd_card.h"

namespace quorvel {

// The cards to back up, in the scan's order; names each card left out in
// the log, so that nobody takes a card for backed up that was not.
std::vector<SDCard> without_unticked_cards(std::vector<SDCard> cards, const std::vector<UntickedCard>& unticked);

}  // namespace quorvel
