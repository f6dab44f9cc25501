#pragma once
// The settings file: the fourteen persistent settings, kept between runs.
//
// Loads and saves run on the UI thread only. Messages go to the console: the
// settings are loaded before the event bus and the window exist.

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel {

class SettingsManager {
 public:
  // Creates the file with the defaults on the first run, otherwise applies
  // the file's values to the configuration. Never throws.
  static void load_settings();
  // Merges the change set into the file (order and unknown members kept),
  // writes it and loads it again. True when the file was written; failures
  // are only printed. A file that cannot be read is left untouched by a save
  // with an empty change set; before a save with changes replaces a file
  // that does not parse, its bytes are kept beside it under a dated name
  // (a WARNING on the bus names it); a file whose bytes cannot be read at
  // all is never replaced. Never throws.
  static bool save_settings(const nlohmann::ordered_json& data);

  // Files nested deeper than this (the outer object being level 1) are
  // refused as unreadable: writing such a value back would recurse once per
  // level. The system's own file is 2 levels deep.
  static constexpr int kMaxNesting = 64;

  // Where the file lives, fixed at first use: the source tree's src/config in
  // a development run, the user's settings folder in a packaged build.
  static std::filesystem::path settings_file();
  // For tests: use another file from now on.
  static void set_settings_file(const std::filesystem::path& path);

  // The default set, in the file's order, from the current configuration.
  static nlohmann::ordered_json default_settings();
  // The file's layout: 4-blank indent, one array element per line,
  // non-ASCII as is, no final line break.
  static std::string to_file_text(const nlohmann::ordered_json& value);
};

// Where a build of the given kind keeps its settings file. `home` is the
// user's home folder and `xdg_config_home` the XDG variable ("" when unset).
std::filesystem::path settings_file_for(bool packaged, const std::string& home,
                                        const std::string& xdg_config_home,
                                        const std::filesystem::path& source_dir);

}  // namespace quorvel
