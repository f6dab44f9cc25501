#include "config/settings_manager.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "config/broken_settings.h"
#include "config/config.h"
#include "config/setting_endings.h"
#include "config/setting_rules.h"
#include "config/settings_file_write.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

std::optional<fs::path>& settings_file_slot() {
  static std::optional<fs::path> slot;
  return slot;
}
std::mutex settings_file_mutex;

enum class Kind { kText, kFlag, kList };

struct Key {
  const char* name;
  Kind kind;
};

// The order in which a load applies the keys.
constexpr Key kAppliedKeys[] = {
    {"DEFAULT_WORKING_FOLDER", Kind::kText},
    {"DNG_CONVERTER_PATH", Kind::kText},
    {"RAW_FOLDER_SUFFIX", Kind::kText},
    {"DNG_FOLDER_SUFFIX", Kind::kText},
    {"VIDEO_FOLDER_SUFFIX", Kind::kText},
    {"COPY_GUARD_ENABLED", Kind::kFlag},
    {"TARGET_FOLDER_STRUCTURE", Kind::kText},
    {"RAW_EXTENSIONS", Kind::kList},
    {"IMAGE_EXTENSIONS", Kind::kList},
    {"VIDEO_EXTENSIONS", Kind::kList},
    {"AUTO_EJECT", Kind::kFlag},
    {"ORGANIZE_BY_EXIF", Kind::kFlag},
    {"ENABLE_CHECKSUM", Kind::kFlag},
    {"VERIFY_CARD_REREAD", Kind::kFlag},
};

ConfigValue<std::string>* text_value(const std::string& name) {
  if (name == "DEFAULT_WORKING_FOLDER") return &config.DEFAULT_WORKING_FOLDER;
  if (name == "DNG_CONVERTER_PATH") return &config.DNG_CONVERTER_PATH;
  if (name == "RAW_FOLDER_SUFFIX") return &config.RAW_FOLDER_SUFFIX;
  if (name == "DNG_FOLDER_SUFFIX") return &config.DNG_FOLDER_SUFFIX;
  if (name == "VIDEO_FOLDER_SUFFIX") return &config.VIDEO_FOLDER_SUFFIX;
  if (name == "TARGET_FOLDER_STRUCTURE") return &config.TARGET_FOLDER_STRUCTURE;
  return nullptr;
}

ConfigValue<bool>* flag_value(const std::string& name) {
  if (name == "COPY_GUARD_ENABLED") return &config.COPY_GUARD_ENABLED;
  if (name == "AUTO_EJECT") return &config.AUTO_EJECT;
  if (name == "ORGANIZE_BY_EXIF") return &config.ORGANIZE_BY_EXIF;
  if (name == "ENABLE_CHECKSUM") return &config.ENABLE_CHECKSUM;
  if (name == "VERIFY_CARD_REREAD") return &config.VERIFY_CARD_REREAD;
  return nullptr;
}

ConfigValue<StringList>* list_value(const std::string& name) {
  if (name == "RAW_EXTENSIONS") return &config.RAW_EXTENSIONS;
  if (name == "IMAGE_EXTENSIONS") return &config.IMAGE_EXTENSIONS;
  if (name == "VIDEO_EXTENSIONS") return &config.VIDEO_EXTENSIONS;
  return nullptr;
}

std::string type_error(const std::string& key, const char* wanted, const json& found) {
  return "value of " + key + " must be " + wanted + ", found " + found.type_name();
}

// Applies one member. A value of the wrong type is reported and skipped, so
// it never replaces a setting with something readers cannot use, and a list
// is replaced only once every element has been checked.
void apply_member(const Key& key, const json& value) {
  switch (key.kind) {
    case Kind::kText:
      if (!value.is_string()) throw std::runtime_error(type_error(key.name, "a string", value));
      text_value(key.name)->set(value.get<std::string>());
      break;
    case Kind::kFlag:
      if (!value.is_boolean()) throw std::runtime_error(type_error(key.name, "a boolean", value));
      flag_value(key.name)->set(value.get<bool>());
      break;
    case Kind::kList: {
      if (!value.is_array()) throw std::runtime_error(type_error(key.name, "an array of strings", value));
      StringList list;
      for (const auto& element : value) {
        if (!element.is_string()) {
          throw std::runtime_error(key.name + std::string(" must hold only strings, found ") +
                                   element.type_name());
        }
        list.push_back(element.get<std::string>());
      }
      // Typed into the file by hand ("*.CR3 NEF"): read as a save writes it.
      list_value(key.name)->set(normalised_endings(list));
      break;
    }
  }
}

std::vector<std::string> loaded_placement_problems() {
  return placement_problems(PlacementSettings::of_lists(
      config.TARGET_FOLDER_STRUCTURE.get(), config.RAW_FOLDER_SUFFIX.get(), config.DNG_FOLDER_SUFFIX.get(),
      config.VIDEO_FOLDER_SUFFIX.get(), config.RAW_EXTENSIONS.get(), config.IMAGE_EXTENSIONS.get(),
      config.VIDEO_EXTENSIONS.get()));
}

std::string read_whole_file(const fs::path& path) {
  // A FIFO or a device under the file's name would block the start or
  // never end; only a regular file (or a link to one) is opened.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
  if (!fs::is_regular_file(status)) throw std::runtime_error(path.string() + " is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

// Parses the file's text, refusing nesting beyond kMaxNesting before it is
// built (the parser itself does not recurse; writing the value back would).
json parse_settings_text(const std::string& text) {
  const json::parser_callback_t limit_nesting = [](int depth, json::parse_event_t event, json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= SettingsManager::kMaxNesting) {
      throw std::runtime_error("the file is nested deeper than " +
                               std::to_string(SettingsManager::kMaxNesting) + " levels");
    }
    return true;
  };
  return json::parse(text, limit_nesting);
}

json read_settings_file(const fs::path& path) { return parse_settings_text(read_whole_file(path)); }

// What a save merges into, and the bytes of a file it would replace
// without being able to read them as settings.
struct SaveBase {
  json content = json::object();
  std::optional<std::string> unreadable_bytes;
};

// The file's object; nothing when the file is missing. A file that cannot
// be parsed counts as empty only when the change set has something to
// write: with nothing to save, replacing it would only lose the user's file.
// A file whose bytes cannot be read at all is never replaced, since no copy
// of it could be kept.
SaveBase save_base(const fs::path& path, bool nothing_to_save) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return {};
  const std::string left_alone = "the settings file cannot be read and is left as it is: ";
  std::string bytes;
  try {
    bytes = read_whole_file(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(left_alone + e.what());
  }
  try {
    return {parse_settings_text(bytes), std::nullopt};
  } catch (const std::exception& e) {
    if (nothing_to_save) throw std::runtime_error(left_alone + e.what());
    return {json::object(), std::move(bytes)};
  }
}

// Keeps an unreadable file's bytes beside it before the save replaces it,
// and tells the user where.
void keep_unreadable_file(const fs::path& path, const std::string& bytes) {
  struct stat file {};
  const mode_t mode = ::stat(path.c_str(), &file) == 0 ? (file.st_mode & 07777) : 0600;
  const fs::path kept = keep_broken_settings(path, bytes, mode, std::time(nullptr));
  logger.warning("無法讀取的設定檔已另存為: " + kept.string());
}

// The first text (a string, or a member's name) inside `value` that is not
// valid UTF-8.
std::optional<std::string> first_text_not_utf8(const json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!is_valid_utf8(text)) return text;
  }
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (!is_valid_utf8(name)) return name;
      if (auto found = first_text_not_utf8(member)) return found;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (auto found = first_text_not_utf8(element)) return found;
  }
  return std::nullopt;
}

// The file holds UTF-8 only. A value with other bytes is refused as a whole
// rather than saved as a different value (a converter path with one byte
// replaced names a program that does not exist).
void refuse_text_not_utf8(const json& data) {
  for (const auto& [key, value] : data.items()) {
    std::optional<std::string> bad = is_valid_utf8(key) ? first_text_not_utf8(value) : key;
    if (!bad) continue;
    const std::string setting = to_valid_utf8(key);
    const std::string shown = to_valid_utf8(*bad);
    logger.error("設定 " + setting + " 含有無效的 UTF-8 字元，無法儲存: " + shown);
    throw std::runtime_error("value of " + setting + " is not valid UTF-8: " + shown);
  }
}

void create_parent_folder(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
}

}  // namespace

fs::path settings_file_for(bool packaged, const std::string& home, const std::string& xdg_config_home,
                           const fs::path& source_dir) {
  if (!packaged) return source_dir / "src" / "config" / "settings.json";
#ifdef __APPLE__
  (void)xdg_config_home;
  return fs::path(home) / "Library" / "Application Support" / "Quorvel" / "settings.json";
#else
  // A relative XDG_CONFIG_HOME is to be ignored: it would put the settings
  // into whatever folder the program was started from (a card, say).
  const bool usable = !xdg_config_home.empty() && fs::path(xdg_config_home).is_absolute();
  fs::path base = usable ? fs::path(xdg_config_home) : fs::path(home) / ".config";
  return base / "Quorvel" / "settings.json";
#endif
}

fs::path SettingsManager::settings_file() {
  std::lock_guard<std::mutex> lock(settings_file_mutex);
  auto& slot = settings_file_slot();
  if (!slot) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    slot = settings_file_for(is_packaged_build(), home_folder(), xdg ? xdg : "", QUORVEL_SOURCE_DIR);
  }
  return *slot;
}

void SettingsManager::set_settings_file(const fs::path& path) {
  std::lock_guard<std::mutex> lock(settings_file_mutex);
  settings_file_slot() = path;
}

json SettingsManager::default_settings() {
  json set = json::object();
  set["DEFAULT_WORKING_FOLDER"] = config.DEFAULT_WORKING_FOLDER.get();
  set["DNG_CONVERTER_PATH"] = config.DNG_CONVERTER_PATH.get();
  set["RAW_FOLDER_SUFFIX"] = config.RAW_FOLDER_SUFFIX.get();
  set["DNG_FOLDER_SUFFIX"] = config.DNG_FOLDER_SUFFIX.get();
  set["VIDEO_FOLDER_SUFFIX"] = config.VIDEO_FOLDER_SUFFIX.get();
  set["TARGET_FOLDER_STRUCTURE"] = config.TARGET_FOLDER_STRUCTURE.get();
  set["COPY_GUARD_ENABLED"] = config.COPY_GUARD_ENABLED.get();
  set["AUTO_EJECT"] = config.AUTO_EJECT.get();
  set["ORGANIZE_BY_EXIF"] = config.ORGANIZE_BY_EXIF.get();
  set["RAW_EXTENSIONS"] = config.RAW_EXTENSIONS.get();
  set["IMAGE_EXTENSIONS"] = config.IMAGE_EXTENSIONS.get();
  set["VIDEO_EXTENSIONS"] = config.VIDEO_EXTENSIONS.get();
  set["ENABLE_CHECKSUM"] = config.ENABLE_CHECKSUM.get();
  set["VERIFY_CARD_REREAD"] = config.VERIFY_CARD_REREAD.get();
  return set;
}

std::string SettingsManager::to_file_text(const json& value) {
  // Invalid UTF-8 fails rather than being written as a different value.
  return value.dump(4, ' ', false, json::error_handler_t::strict);
}

void SettingsManager::load_settings() {
  const fs::path path = settings_file();
  std::error_code exists_error;
  if (!fs::exists(path, exists_error) && !exists_error) {
    try {
      create_parent_folder(path);
      replace_file_content(path, to_file_text(default_settings()));
      print_line("[設定] 首次執行，已建立預設設定檔: " + path.string());
    } catch (const std::exception& e) {
      print_line(std::string("[設定] 無法建立設定檔: ") + e.what());
    }
    return;
  }
  json file;
  try {
    file = read_settings_file(path);
  } catch (const std::exception& e) {
    print_line(std::string("Error loading settings: ") + e.what());
    return;
  }
  if (!file.is_object()) {
    print_line(std::string("Error loading settings: the file holds ") + file.type_name() + ", not an object");
    return;
  }
  for (const Key& key : kAppliedKeys) {
    auto member = file.find(key.name);
    if (member == file.end()) continue;
    try {
      apply_member(key, *member);
    } catch (const std::exception& e) {
      print_line(std::string("Error loading settings: ") + e.what());
    }
  }
  // Kept as they stand, so the settings window shows them to be mended; a
  // run refuses them.
  for (const std::string& problem : loaded_placement_problems())
    print_line("[設定] 設定檔中的設定無法使用，備份前請在設定視窗中修正: " + problem);
}

bool SettingsManager::save_settings(const json& data) {
  try {
    refuse_text_not_utf8(data);
    const fs::path path = settings_file();
    create_parent_folder(path);
    SaveBase base = save_base(path, data.empty());
    json& current = base.content;
    if (!current.is_object()) {
      throw std::runtime_error(std::string("the settings file holds ") + current.type_name() +
                               ", not an object");
    }
    for (const auto& [key, value] : data.items()) current[key] = value;
    const std::string text = to_file_text(current);
    if (base.unreadable_bytes) keep_unreadable_file(path, *base.unreadable_bytes);
    replace_file_content(path, text);
    load_settings();
    return true;
  } catch (const std::exception& e) {
    print_line(std::string("Error saving settings: ") + e.what());
    return false;
  }
}

}  // namespace quorvel
