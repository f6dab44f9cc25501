#pragma once
// Everything a backup run takes from the settings, read once when the run is
// accepted. Every stage of the run reads this value and never `config`, so a
// save in the settings window during a run applies to the next run whole,
// never to half of this one.
//
// A plain value: copied freely, read from any thread of the run.

#include <string>
#include <vector>

#include "utils/media_walk.h"

namespace quorvel {

// A card the user unticked in the card list, as the list showed it.
struct UntickedCard {
  std::string mount_point;
  std::string sn;  // empty: the list showed none
  std::string volume_name;
};

struct RunSettings {
  // The Start button's inputs.
  std::string working_folder;
  std::string nas_folder;  // empty: no NAS copy
  bool convert_dng = false;

  std::string dng_converter_path;
  std::string raw_folder_suffix;
  std::string dng_folder_suffix;
  std::string video_folder_suffix;
  std::string target_folder_structure;  // the folder naming pattern
  std::vector<std::string> raw_extensions;
  std::vector<std::string> image_extensions;
  std::vector<std::string> video_extensions;
  std::vector<std::string> excluded_items;
  std::vector<std::string> rsync_options;
  bool enable_checksum = true;
  bool verify_card_reread = false;  // the card read again for its digest, beside rsync's
  std::string checksum_algo = "md5";
  bool organize_by_exif = false;
  bool copy_guard_enabled = false;
  bool auto_eject = false;
  int max_workers = 1;
  // The cards the user left out of this run (none: every card is backed up).
  std::vector<UntickedCard> unticked_cards;

  // The configuration values as they are now, with the Start button's inputs;
  // the ending lists in the form a save gives them.
  static RunSettings from_config(std::string working_folder, std::string nas_folder, bool convert_dng);

  // Why the naming pattern, a folder suffix or an ending list cannot be
  // used, one sentence each, by the rules of a save in the settings window;
  // empty when the run may use them.
  std::vector<std::string> placement_problems() const;

  // Photo endings: the RAW endings, then the image endings.
  std::vector<std::string> photo_extensions() const;
  // What makes a new card's file media, for the run's own card scan.
  MediaLists media_lists() const;
};

}  // namespace quorvel
