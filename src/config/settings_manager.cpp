#include "config/settings_manager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "config/config.h"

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
    {"DEFAULT_WORKING_FOLDER", Kind::kText}, {"DNG_CONVERTER_PATH", Kind::kText},
    {"RAW_FOLDER_SUFFIX", Kind::kText},      {"DNG_FOLDER_SUFFIX", Kind::kText},
    {"VIDEO_FOLDER_SUFFIX", Kind::kText},    {"COPY_GUARD_ENABLED", Kind::kFlag},
    {"TARGET_FOLDER_STRUCTURE", Kind::kText}, {"RAW_EXTENSIONS", Kind::kList},
    {"IMAGE_EXTENSIONS", Kind::kList},       {"VIDEO_EXTENSIONS", Kind::kList},
    {"AUTO_EJECT", Kind::kFlag},             {"ORGANIZE_BY_EXIF", Kind::kFlag},
    {"ENABLE_CHECKSUM", Kind::kFlag},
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
      list_value(key.name)->set(std::move(list));
      break;
    }
  }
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

// What a save merges into: the file's object; nothing when the file is
// missing. A file that cannot be read counts as empty only when the change
// set has something to write: with nothing to save, replacing it would only
// lose the user's file.
json current_content_for_save(const fs::path& path, bool nothing_to_save) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return json::object();
  try {
    return read_settings_file(path);
  } catch (const std::exception& e) {
    if (nothing_to_save) {
      throw std::runtime_error(std::string("the settings file cannot be read and is left as it is: ") +
                               e.what());
    }
    return json::object();
  }
}

// Writes beside the file and renames over it, so a full disk, a crash or a
// power loss never leaves a truncated settings file. A settings file that is
// a link keeps being one: its target is what gets replaced. The temporary
// file is created fresh (never through a link someone left there) with the
// old file's permissions, and reaches the disk before the rename.
void write_whole_file(const fs::path& link_or_file, const std::string& text) {
  struct stat entry {};
  fs::path path = link_or_file;
  if (::lstat(link_or_file.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    std::error_code ec;
    path = fs::weakly_canonical(link_or_file, ec);
    if (ec) throw std::runtime_error("cannot resolve " + link_or_file.string() + ": " + ec.message());
  }
  fs::path temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a leftover of a crash, or a planted link: never followed
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + temp.string() + ": " + std::strerror(errno));
  const char* data = text.data();
  size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot write " + temp.string());
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    throw std::runtime_error("cannot replace " + path.string() + ": " + why);
  }
  // The rename itself reaches the disk with its folder.
  int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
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
  fs::path base = xdg_config_home.empty() ? fs::path(home) / ".config" : fs::path(xdg_config_home);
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
  return set;
}

std::string SettingsManager::to_file_text(const json& value) {
  // Invalid UTF-8 in a typed value is replaced rather than failing the save.
  return value.dump(4, ' ', false, json::error_handler_t::replace);
}

void SettingsManager::load_settings() {
  const fs::path path = settings_file();
  std::error_code exists_error;
  if (!fs::exists(path, exists_error) && !exists_error) {
    try {
      create_parent_folder(path);
      write_whole_file(path, to_file_text(default_settings()));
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
    print_line(std::string("Error loading settings: the file holds ") + file.type_name() +
               ", not an object");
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
}

bool SettingsManager::save_settings(const json& data) {
  try {
    const fs::path path = settings_file();
    create_parent_folder(path);
    json current = current_content_for_save(path, data.empty());
    if (!current.is_object()) {
      throw std::runtime_error(std::string("the settings file holds ") + current.type_name() +
                               ", not an object");
    }
    for (const auto& [key, value] : data.items()) current[key] = value;
    write_whole_file(path, to_file_text(current));
    load_settings();
    return true;
  } catch (const std::exception& e) {
    print_line(std::string("Error saving settings: ") + e.what());
    return false;
  }
}

}  // namespace quorvel
