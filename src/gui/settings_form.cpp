/*
 * Moves settings between the live configuration and a form, in both directions. Loading takes the
 * RAW endings out of the image field, and saving appends them again, so the stored image list
 * covers RAW files while the user edits each ending in one place. Neither function writes to the
 * configuration or to disk.
 */
#include "gui/settings_form.h"

#include "config/config.h"
#include "config/setting_endings.h"

namespace quorvel {

SettingsForm current_settings_form() {
  // Read once, so the RAW field and the filter on the image field use the same list.
  const StringList raw = config.RAW_EXTENSIONS.get();
  SettingsForm form;
  form.work_folder = config.DEFAULT_WORKING_FOLDER.get();
  form.dng_converter = config.DNG_CONVERTER_PATH.get();
  form.raw_suffix = config.RAW_FOLDER_SUFFIX.get();
  form.dng_suffix = config.DNG_FOLDER_SUFFIX.get();
  form.video_suffix = config.VIDEO_FOLDER_SUFFIX.get();
  form.structure = config.TARGET_FOLDER_STRUCTURE.get();
  form.raw_endings = ending_display_form(raw);
  form.image_endings = ending_display_form(image_only_endings(config.IMAGE_EXTENSIONS.get(), raw));
  form.video_endings = ending_display_form(config.VIDEO_EXTENSIONS.get());
  form.copy_guard = config.COPY_GUARD_ENABLED.get();
  form.auto_eject = config.AUTO_EJECT.get();
  form.organize_by_exif = config.ORGANIZE_BY_EXIF.get();
  form.checksum = config.ENABLE_CHECKSUM.get();
  form.verify_card_reread = config.VERIFY_CARD_REREAD.get();
  return form;
}

nlohmann::ordered_json settings_change_set(const SettingsForm& form) {
  const StringList raw = parse_ending_list(form.raw_endings);
  StringList image = parse_ending_list(form.image_endings);
  // Image ".jpg" and RAW ".cr2" are stored as ".jpg", ".cr2"; the next load shows ".jpg" alone. An
  // ending typed into both fields is stored twice here, and disappears from the image field on the
  // next load.
  image.insert(image.end(), raw.begin(), raw.end());
  // An ordered object keeps the order of insertion, so the assignments below set the order of the
  // keys.
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["DEFAULT_WORKING_FOLDER"] = form.work_folder;
  data["DNG_CONVERTER_PATH"] = form.dng_converter;
  data["RAW_FOLDER_SUFFIX"] = form.raw_suffix;
  data["DNG_FOLDER_SUFFIX"] = form.dng_suffix;
  data["VIDEO_FOLDER_SUFFIX"] = form.video_suffix;
  data["TARGET_FOLDER_STRUCTURE"] = form.structure;
  data["COPY_GUARD_ENABLED"] = form.copy_guard;
  data["AUTO_EJECT"] = form.auto_eject;
  data["ORGANIZE_BY_EXIF"] = form.organize_by_exif;
  data["RAW_EXTENSIONS"] = raw;
  data["IMAGE_EXTENSIONS"] = image;
  data["VIDEO_EXTENSIONS"] = parse_ending_list(form.video_endings);
  data["ENABLE_CHECKSUM"] = form.checksum;
  data["VERIFY_CARD_REREAD"] = form.verify_card_reread;
  return data;
}

}  // namespace quorvel
