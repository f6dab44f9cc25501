/*
 * Gathers a run's inputs into one RunSettings value and derives lists and checks from it.
 * from_config reads each option through its own get() call; the const methods then use only the
 * stored members, so later changes to the configuration do not reach them. unticked_cards is not
 * filled here and comes back empty.
 */
#include "core/run_settings.h"

#include "config/config.h"
#include "config/setting_endings.h"
#include "config/setting_rules.h"

namespace quorvel {

RunSettings RunSettings::from_config(std::string working_folder, std::string nas_folder, bool convert_dng) {
  RunSettings s;
  s.working_folder = std::move(working_folder);
  s.nas_folder = std::move(nas_folder);
  s.convert_dng = convert_dng;
  s.dng_converter_path = config.DNG_CONVERTER_PATH.get();
  s.raw_folder_suffix = config.RAW_FOLDER_SUFFIX.get();
  s.dng_folder_suffix = config.DNG_FOLDER_SUFFIX.get();
  s.video_folder_suffix = config.VIDEO_FOLDER_SUFFIX.get();
  s.target_folder_structure = config.TARGET_FOLDER_STRUCTURE.get();
  // The three ending lists are normalised once here, so the methods below all work on the same
  // form; excluded_items is stored as configured.
  s.raw_extensions = normalised_endings(config.RAW_EXTENSIONS.get());
  s.image_extensions = normalised_endings(config.IMAGE_EXTENSIONS.get());
  s.video_extensions = normalised_endings(config.VIDEO_EXTENSIONS.get());
  s.excluded_items = config.EXCLUDED_ITEMS.get();
  s.rsync_options = config.RSYNC_OPTIONS.get();
  s.enable_checksum = config.ENABLE_CHECKSUM.get();
  s.verify_card_reread = config.VERIFY_CARD_REREAD.get();
  s.checksum_algo = config.CHECKSUM_ALGO.get();
  s.organize_by_exif = config.ORGANIZE_BY_EXIF.get();
  s.copy_guard_enabled = config.COPY_GUARD_ENABLED.get();
  s.auto_eject = config.AUTO_EJECT.get();
  s.max_workers = config.MAX_WORKERS.get();
  return s;
}

std::vector<std::string> RunSettings::placement_problems() const {
  // The quorvel:: qualifier is needed: the bare name would find this member, which takes no
  // arguments.
  return quorvel::placement_problems(PlacementSettings::of_lists(target_folder_structure, raw_folder_suffix,
                                                                 dng_folder_suffix, video_folder_suffix, raw_extensions,
                                                                 image_extensions, video_extensions));
}

MediaLists RunSettings::media_lists() const {
  // Filled by position: all four lists share one type, so a swapped pair would still compile.
  return {raw_extensions, image_extensions, video_extensions, excluded_items};
}

std::vector<std::string> RunSettings::photo_extensions() const {
  // Works on a copy, leaving raw_extensions unchanged; an ending in both lists appears twice.
  std::vector<std::string> all = raw_extensions;
  all.insert(all.end(), image_extensions.begin(), image_extensions.end());
  return all;
}

}  // namespace quorvel
