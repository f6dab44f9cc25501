#include "utils/path_builder.h"

#include <filesystem>
#include <set>

#include "config/config.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

constexpr size_t kMaxNameBytes = 255;  // the common file-name limit

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    fields.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

}  // namespace

std::string PathBuilder::safe_folder_name(std::string_view text) {
  // A card's text may hold anything; ill-formed bytes would make a name some
  // file systems refuse.
  std::string name = to_valid_utf8(text, "-");
  for (char& c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '-';
  }
  if (name.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    // Never cut inside a character, so the name stays well-formed.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  if (name.empty() || name == "." || name == "..") return "NA";
  return name;
}

std::string PathBuilder::camera_model_value(const std::vector<std::string>& sn_list) {
  std::set<std::string> models;
  for (const auto& sn : sn_list) {
    if (sn.empty()) continue;
    auto fields = split(sn, '_');
    if (fields.size() >= 3) models.insert(fields[2]);
  }
  if (models.size() == 1) return *models.begin();
  if (models.size() > 1) return "Multiple";
  return "Multi-Cam";
}

std::string PathBuilder::resolve_folder(const std::string& pattern, const std::string& date,
                                        const std::string& suffix, const std::string& camera_model) {
  std::string out = pattern;
  replace_all(out, "{日期}", date);
  replace_all(out, "{後綴}", suffix);
  // The model comes from a card: it must name one folder, never a path.
  replace_all(out, "{相機型號}", safe_folder_name(camera_model));
  replace_all(out, "{DATE}", date);
  replace_all(out, "{SUFFIX}", suffix);
  return out;
}

std::pair<std::string, std::string> PathBuilder::construct_target_dirs(
    const std::string& backup_date_str, const std::vector<std::string>& sn_list,
    const std::string& working_folder) {
  namespace fs = std::filesystem;
  const std::string pattern = config.TARGET_FOLDER_STRUCTURE.get();
  const std::string model = camera_model_value(sn_list);
  fs::path base(working_folder);
  // operator/ follows the platform rule: an absolute pattern replaces the base.
  fs::path raw = base / resolve_folder(pattern, backup_date_str, config.RAW_FOLDER_SUFFIX.get(), model);
  fs::path video = base / resolve_folder(pattern, backup_date_str, config.VIDEO_FOLDER_SUFFIX.get(), model);
  fs::create_directories(raw);
  fs::create_directories(video);
  return {raw.string(), video.string()};
}

}  // namespace quorvel
