#include "utils/file_utils.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <regex>
#include <system_error>

#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

bool has_extension(const std::string& name, const std::vector<std::string>& extensions) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& ext : extensions) {
    if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

// Whole seconds of the modification time; throws when it cannot be read.
long long mtime_seconds(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    throw fs::filesystem_error("cannot read modification time", path,
                               std::error_code(errno, std::generic_category()));
  }
  return static_cast<long long>(st.st_mtime);
}

struct Walk {
  fs::path target_dir;
  const std::vector<std::string>& extensions;
  std::vector<std::string>& out;
  std::vector<std::string>* unreadable;
  std::vector<std::string>* hidden;
  std::vector<std::string>* blank_or_dot_ends = nullptr;
};

// "IMG_0001.JPG." or "IMG_0001.JPG ": a media name with blanks or dots after
// its ending. No camera writes one, and many targets (exFAT, FAT, SMB shares)
// cannot hold it, so it is not copied; but it must not be passed over without
// a word either.
bool media_name_with_blank_or_dot_end(const std::string& name, const std::vector<std::string>& extensions) {
  const size_t end = name.find_last_not_of(" .");
  if (end == std::string::npos || end + 1 == name.size()) return false;
  return has_extension(name.substr(0, end + 1), extensions);
}

void report_unreadable(const fs::path& folder, const std::error_code& ec, Walk& walk) {
  logger.error("無法讀取資料夾 " + folder.string() + ": " + ec.message());
  if (walk.unreadable) walk.unreadable->push_back(folder.string());
}

void consider_file(const fs::directory_entry& entry, const fs::path& relative, Walk& walk) {
  const std::string name = entry.path().filename().string();
  if (!has_extension(name, walk.extensions)) {
    if (walk.blank_or_dot_ends && name.rfind('.', 0) != 0 && media_name_with_blank_or_dot_end(name, walk.extensions))
      walk.blank_or_dot_ends->push_back(entry.path().string());
    return;
  }
  // rsync's default filter ("--exclude=.*") never copies a name that begins
  // with "."; such a file is not listed, so what is listed and what rsync
  // copies agree. A macOS "._" companion holds no photo, only its metadata.
  if (name.rfind('.', 0) == 0) {
    if (walk.hidden && name.rfind("._", 0) != 0) walk.hidden->push_back(entry.path().string());
    return;
  }
  if (walk.target_dir.empty()) {
    walk.out.push_back(entry.path().string());
    return;
  }
  fs::path target = walk.target_dir / relative / name;
  std::error_code exists_ec;
  if (!fs::exists(target, exists_ec) || mtime_seconds(entry.path()) > mtime_seconds(target)) {
    walk.out.push_back(entry.path().string());
  }
}

// One folder's files in listing order, then each sub-folder in turn.
// `relative` is the folder's path below the source folder. A folder that
// cannot be listed, or whose listing fails part-way (a damaged directory
// entry on a card), is reported: its photos would otherwise be left out
// without a word.
void walk_folder(const fs::path& folder, const fs::path& relative, Walk& walk) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> sub_folders;  // names only
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // A link to a folder counts as a folder but is not entered.
    if (entry.is_directory(type_ec)) {
      if (!entry.is_symlink(type_ec)) sub_folders.push_back(entry.path().filename());
      continue;
    }
    consider_file(entry, relative, walk);
  }
  if (ec) report_unreadable(folder, ec, walk);
  for (const auto& sub : sub_folders) walk_folder(folder / sub, relative / sub, walk);
}

}  // namespace

std::vector<std::string> find_files_to_copy(const std::string& source_dir, const std::string& target_dir,
                                            const std::vector<std::string>& extensions,
                                            std::vector<std::string>* unreadable_folders,
                                            std::vector<std::string>* hidden_files,
                                            std::vector<std::string>* blank_or_dot_ends) {
  std::vector<std::string> out;
  if (source_dir.empty()) return out;
  // A card that is not there (pulled, unmounted) is the caller's to notice.
  std::error_code ec;
  if (!fs::exists(fs::path(source_dir), ec) && !ec) return out;
  Walk walk{target_dir.empty() ? fs::path() : fs::path(target_dir), extensions, out, unreadable_folders,
            hidden_files, blank_or_dot_ends};
  walk_folder(fs::path(source_dir), fs::path(), walk);
  return out;
}

bool is_complete_in_target(const std::string& source_file, const std::string& target_file) {
  struct stat source {};
  struct stat target {};
  if (::stat(source_file.c_str(), &source) != 0 || ::lstat(target_file.c_str(), &target) != 0) return false;
  return S_ISREG(target.st_mode) && target.st_size == source.st_size && target.st_mtime == source.st_mtime;
}

namespace {

// The whole text as a decimal number, or an error text.
std::optional<double> to_number(const std::string& text, std::string* error) {
  std::string t = trim_whitespace(text);
  const char* begin = t.data();
  const char* end = t.data() + t.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (t.empty() || ec != std::errc() || ptr != end) {
    if (error) *error = "could not convert string to float: '" + text + "'";
    return std::nullopt;
  }
  // "inf" and "nan" are numbers to from_chars but no speed.
  if (!std::isfinite(value)) return 0.0;
  return value;
}

}  // namespace

double parse_speed(const std::string& speed_str) {
  if (speed_str.empty()) return 0.0;
  static const std::regex pattern(R"(([\d\.]+)\s*([a-zA-Z]+)/s)");
  std::smatch match;
  if (!std::regex_search(speed_str, match, pattern)) {
    // A bare number ("12.5"); any other text ("Converting...") is no speed.
    return to_number(speed_str, nullptr).value_or(0.0);
  }
  std::string error;
  auto number = to_number(match[1].str(), &error);
  if (!number) {
    logger.error("Speed parse error '" + speed_str + "': " + error);
    return 0.0;
  }
  std::string unit = match[2].str();
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit == "mb") return *number;
  if (unit == "kb") return *number / 1024.0;
  if (unit == "gb") return *number * 1024.0;
  if (unit == "b") return *number / 1048576.0;
  return *number;
}

}  // namespace quorvel
