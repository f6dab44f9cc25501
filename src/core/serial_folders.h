#pragma once
// The serial folder of each card of one date group: the folder below the raw
// and video date folders that holds that card's files.
//
// Pure naming; any thread may call it.

#include <map>
#include <string>
#include <vector>

#include "utils/sd_card.h"

namespace quorvel {

// Mount point -> serial folder name. The name is the card serial made into
// one safe folder-name component (the volume name when the card has no
// serial), so a serial such as "../x" never leads outside the date folder.
// Two cards whose names would meet in one folder (also when they differ only
// in letter case, as on exFAT backup drives) never share it: a later card
// gets "{name}_{volume name}", with a WARNING line.
std::map<std::string, std::string> assign_serial_folders(const std::vector<SDCard>& cards);

}  // namespace quorvel
