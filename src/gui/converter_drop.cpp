/*
 * Classifies a drop by its type, trims its text to a path and looks inside an application bundle
 * for the program to run. The functions share no state, and the disk checks use error codes, so a
 * failed lookup picks a fallback instead of throwing.
 */
#include "gui/converter_drop.h"

#include <filesystem>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Searches from the start after each removal, so a match formed by joining is removed too:
// "x.ap.appp" becomes "x.app", then "x". An empty `part` would loop forever.
std::string without_every(std::string text, const std::string& part) {
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
  return text;
}

}  // namespace

bool is_file_drop_type(const std::string& type) {
  // A prefix match, so "text/uri-list;charset=utf-8" counts too.
  for (const char* files : {"text/uri-list", "DND_Files", "NSFilenamesPboardType", "CF_HDROP"})
    if (type.rfind(files, 0) == 0) return true;
  return false;
}

std::string dropped_text_path(const std::string& text) {
  std::string path = text;
  // The length check keeps a lone "{" from passing; "{}" ends up empty.
  if (path.size() >= 2 && path.front() == '{' && path.back() == '}') path = path.substr(1, path.size() - 2);
  const char* blanks = " \t\r\n\f\v";
  const size_t begin = path.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  return path.substr(begin, path.find_last_not_of(blanks) - begin + 1);
}

std::optional<std::string> resolve_app_bundle(const std::string& path) {
  if (!ends_with(path, ".app")) return path;
  const fs::path bundle(path);
  const fs::path programs = bundle / "Contents" / "MacOS";
  std::error_code ec;
  const fs::path named = programs / without_every(bundle.filename().string(), ".app");
  if (fs::is_regular_file(named, ec)) return named.string();
  if (!fs::is_directory(programs, ec)) return path;
  // The first entry as the folder lists it: no sorting, no filtering.
  fs::directory_iterator entries(programs, ec);
  if (ec) return std::nullopt;
  if (entries == fs::directory_iterator()) return path;
  return entries->path().string();
}

}  // namespace quorvel
