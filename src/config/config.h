#pragma once
// The process-wide configuration values.
//
// Every part reads its settings from `config` by name at the moment of use and
// keeps no copy. Values are written whole (see ConfigValue); readers on any
// thread see either the old or the new value.

#include <string>
#include <utility>
#include <vector>

#include "config/config_value.h"

namespace quorvel {

using StringList = std::vector<std::string>;
// An ordered map of debug layer name to flag.
using DebugLayers = std::vector<std::pair<std::string, bool>>;
// An ordered map of key to text.
using TextTable = std::vector<std::pair<std::string, std::string>>;

// Sizes and periods of the main window. Fixed: nothing writes them.
struct UiConstants {
  const char* WINDOW_DEFAULT_SIZE = "1000x1100";
  int WINDOW_MIN_WIDTH = 900;
  int WINDOW_MIN_HEIGHT = 600;  // a 1280x720 laptop screen with a panel
  int POLL_INTERVAL_UI = 500;
  int POLL_INTERVAL_QUEUE = 100;
  int POLL_INTERVAL_SD_ACTIVE = 2000;
  int POLL_INTERVAL_SD_IDLE = 3000;
  int POLL_INTERVAL_GC = 5000;
  int POLL_INTERVAL_EJECT = 500;
  int POLL_INTERVAL_BATCH_EJECT = 1000;
};

// True in the distributed application: an installed copy, run from anywhere
// but the build tree it was built in, or any build with the CMake option
// QUORVEL_PACKAGED.
bool is_packaged_build();

// The DNG converter's default place: the program inside Adobe's bundle on
// macOS; none on Linux, where the user sets a wrapper of their own.
std::string default_dng_converter_path();

struct Config {
  Config();

  ConfigValue<std::string> VERSION;
  ConfigValue<std::string> DNG_CONVERTER_PATH;
  ConfigValue<std::string> DEFAULT_WORKING_FOLDER;
  ConfigValue<std::string> RAW_FOLDER_SUFFIX;
  ConfigValue<std::string> DNG_FOLDER_SUFFIX;
  ConfigValue<std::string> VIDEO_FOLDER_SUFFIX;
  ConfigValue<std::string> TARGET_FOLDER_STRUCTURE;
  ConfigValue<StringList> RAW_EXTENSIONS;
  ConfigValue<StringList> IMAGE_EXTENSIONS;
  ConfigValue<StringList> VIDEO_EXTENSIONS;
  ConfigValue<DebugLayers> DEBUG_SETTINGS;
  ConfigValue<int> MAX_WORKERS;
  ConfigValue<bool> COPY_GUARD_ENABLED;
  ConfigValue<bool> AUTO_EJECT;
  ConfigValue<bool> ORGANIZE_BY_EXIF;
  ConfigValue<bool> ENABLE_CHECKSUM;
  // Verification reads the card again, beside rsync's digest of its own read.
  ConfigValue<bool> VERIFY_CARD_REREAD;
  ConfigValue<std::string> CHECKSUM_ALGO;
  ConfigValue<StringList> EXCLUDED_ITEMS;
  ConfigValue<StringList> RSYNC_OPTIONS;
  const UiConstants UI_CONSTANTS;
  ConfigValue<TextTable> STATUS_MESSAGES;

  // Puts every value back to its default (MAX_WORKERS from the processor
  // count at this moment); in a packaged build every debug layer is off.
  void reset_to_defaults(bool packaged);

  // Whether a debug layer is on; a layer not in DEBUG_SETTINGS is off.
  bool debug_layer_on(const std::string& layer) const;
  // The text of STATUS_MESSAGES under key, or "" when absent.
  std::string status_message(const std::string& key) const;
};

// Never destroyed: threads that are not waited for at exit may still read it.
extern Config& config;

// Start-up: every value to its default, debug layers off in a packaged build,
// then the settings file is loaded. Never fails as a whole.
void setup_config(bool packaged = is_packaged_build());

}  // namespace quorvel
