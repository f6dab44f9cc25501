#include "utils/path_builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "utils/text_utils.h"

namespace quorvel {

namespace {

constexpr size_t kMaxNameBytes = 255;  // the common file-name limit

// What exFAT and NTFS refuse in a name (most backup drives use one of them),
// with the path separators and control characters.
bool forbidden_in_name(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

// Windows drops trailing dots and blanks, so such a name would not be found
// again under the name it was made with.
void replace_trailing_dots_and_blanks(std::string& name) {
  for (size_t i = name.size(); i > 0 && (name[i - 1] == '.' || name[i - 1] == ' '); --i) name[i - 1] = '-';
}

size_t longest_component(const std::string& path) {
  size_t longest = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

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
    if (forbidden_in_name(c)) c = '-';
  }
  name = truncate_utf8(name, kMaxNameBytes);
  if (name.empty() || name == "." || name == "..") return "NA";
  replace_trailing_dots_and_blanks(name);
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

namespace {

std::string substitute(const std::string& pattern, const std::string& date, const std::string& suffix,
                       const std::string& model) {
  std::string out = pattern;
  replace_all(out, "{日期}", date);
  replace_all(out, "{後綴}", suffix);
  replace_all(out, "{相機型號}", model);
  replace_all(out, "{DATE}", date);
  replace_all(out, "{SUFFIX}", suffix);
  return out;
}

}  // namespace

std::string PathBuilder::resolve_folder(const std::string& pattern, const std::string& date,
                                        const std::string& suffix, const std::string& camera_model) {
  // The model comes from a card: it must name one folder, never a path.
  const std::string model = safe_folder_name(camera_model);
  std::string out = substitute(pattern, date, suffix, model);
  if (longest_component(out) <= kMaxNameBytes) return out;
  // Too long with the suffix and whatever else shares its folder name: the
  // longest cut of the model that fits (a shorter model never makes a longer
  // name, so halving the range finds it).
  auto with_model_cut_to = [&](size_t bytes) {
    return substitute(pattern, date, suffix, safe_folder_name(truncate_utf8(model, bytes)));
  };
  size_t lo = 1, hi = model.size() - 1, best = 0;
  while (lo <= hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (longest_component(with_model_cut_to(mid)) <= kMaxNameBytes) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // No cut helps when the pattern alone is too long; making the folder says so.
  return best > 0 ? with_model_cut_to(best) : out;
}

std::pair<std::string, std::string> PathBuilder::construct_target_dirs(
    const std::string& backup_date_str, const std::vector<std::string>& sn_list,
    const std::string& working_folder, const FolderNaming& naming) {
  namespace fs = std::filesystem;
  const std::string model = camera_model_value(sn_list);
  fs::path base(working_folder);
  // operator/ follows the platform rule: an absolute pattern replaces the base.
  fs::path raw = base / resolve_folder(naming.pattern, backup_date_str, naming.raw_suffix, model);
  fs::path video = base / resolve_folder(naming.pattern, backup_date_str, naming.video_suffix, model);
  fs::create_directories(raw);
  fs::create_directories(video);
  return {raw.string(), video.string()};
}

}  // namespace quorvel
