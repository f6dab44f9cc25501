#pragma once
// The settings window's fields as plain values, and the change set a save
// hands to the settings file.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

struct SettingsForm {
  std::string work_folder;
  std::string dng_converter;
  std::string raw_suffix;
  std::string dng_suffix;
  std::string video_suffix;
  std::string structure;
  std::string raw_endings;    // the ending fields as typed
  std::string image_endings;  // only the endings that are not RAW
  std::string video_endings;
  bool copy_guard = false;
  bool auto_eject = false;
  bool organize_by_exif = false;
  bool checksum = true;
  bool verify_card_reread = false;
};

// The form as the configuration stands now: the ending fields in their
// display form, the image field without the RAW endings.
SettingsForm current_settings_form();

// The fourteen keys in the settings file's order: texts exactly as typed,
// the ending fields parsed, IMAGE_EXTENSIONS the image list followed by the
// RAW list (the two are not merged).
nlohmann::ordered_json settings_change_set(const SettingsForm& form);

}  // namespace quorvel
