#include "config/config.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "config/settings_manager.h"
#include "platform/own_executable.h"

namespace quorvel {

namespace {

StringList default_raw_extensions() { return {".raw", ".nef", ".cr2", ".cr3", ".arw"}; }

StringList image_extensions_with(const StringList& raw) {
  StringList all = {".jpg", ".jpeg", ".png", ".gif"};
  all.insert(all.end(), raw.begin(), raw.end());
  return all;
}

int processor_count() {
  unsigned n = std::thread::hardware_concurrency();  // 0 when unknown
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

bool is_packaged_build() {
#ifdef QUORVEL_PACKAGED
  return true;
#else
  // An installed copy is the same binary as the one in the build tree, so
  // only its place tells them apart. A program that cannot find itself counts
  // as installed: the source tree may not exist where it runs.
  static const bool installed = !lies_within(own_executable(), QUORVEL_BUILD_TREE);
  return installed;
#endif
}

Config::Config() { reset_to_defaults(is_packaged_build()); }

void Config::reset_to_defaults(bool packaged) {
  VERSION.set("1.6.4");
  DNG_CONVERTER_PATH.set(default_dng_converter_path());
  DEFAULT_WORKING_FOLDER.set("");
  RAW_FOLDER_SUFFIX.set("_raw");
  DNG_FOLDER_SUFFIX.set("_dng");
  VIDEO_FOLDER_SUFFIX.set("_Video");
  TARGET_FOLDER_STRUCTURE.set("{日期}{後綴}");
  RAW_EXTENSIONS.set(default_raw_extensions());
  IMAGE_EXTENSIONS.set(image_extensions_with(RAW_EXTENSIONS.get()));
  VIDEO_EXTENSIONS.set({".mp4", ".mov", ".mxf", ".mts", ".avi", ".ts"});
  DebugLayers layers = {{"CORE", true}, {"RSYNC", true}, {"DNG", false}, {"GUARD", false}, {"NAS", false}};
  if (packaged) {
    for (auto& layer : layers) layer.second = false;
  }
  DEBUG_SETTINGS.set(layers);
  MAX_WORKERS.set(processor_count());
  COPY_GUARD_ENABLED.set(false);
  AUTO_EJECT.set(false);
  ORGANIZE_BY_EXIF.set(false);
  ENABLE_CHECKSUM.set(true);
  VERIFY_CARD_REREAD.set(false);
  CHECKSUM_ALGO.set("md5");
  EXCLUDED_ITEMS.set({".Trashes", ".DS_Store", ".Spotlight-V100", ".fseventsd", ".verification_cache.json"});
  // "-a --progress" rather than "-aP": with -P's --partial, a transfer that
  // fails (full disk, time-out, pulled card) renames its half-written file
  // over an earlier good copy of the same name.
  RSYNC_OPTIONS.set({"-a", "--progress", "--timeout=30", "--update", "--include=*/", "--exclude=.*"});
  STATUS_MESSAGES.set({{"convert_start", "開始將 RAW 轉換為 DNG"}, {"convert_complete", "DNG 轉換完成"}});
}

bool Config::debug_layer_on(const std::string& layer) const {
  auto layers = DEBUG_SETTINGS.snapshot();
  for (const auto& [name, on] : *layers) {
    if (name == layer) return on;
  }
  return false;
}

std::string Config::status_message(const std::string& key) const {
  auto table = STATUS_MESSAGES.snapshot();
  for (const auto& [k, text] : *table) {
    if (k == key) return text;
  }
  return "";
}

Config& config = *new Config();

void setup_config(bool packaged) {
  config.reset_to_defaults(packaged);
  try {
    SettingsManager::load_settings();
  } catch (const std::exception& e) {
    std::printf("Error loading system settings: %s\n", e.what());
    std::fflush(stdout);
  }
}

}  // namespace quorvel
