/*
 * Checks the settings that decide where copies go and which files are taken. Lists from the
 * configuration are first turned into the window's text form by of_lists, so loaded and typed
 * values pass through the same checks. The checks append to one shared list and none stops the
 * others, so a single call reports all the problems found.
 */
#include "config/setting_rules.h"

#include "config/setting_endings.h"
#include "utils/naming_pattern.h"

namespace quorvel {

namespace {

void check_endings(const std::string& field, const std::string& text, std::vector<std::string>& problems) {
  const StringList unusable = unusable_ending_pieces(text);
  for (const std::string& piece : unusable) problems.push_back(field + "中的「" + piece + "」不是副檔名（「.」後只可用字母、數字、「_」或「-」）。");
  // Reported only when no piece was refused: "*.*" gives one problem, not a second one about an
  // empty list, while "" or "*" gives just this one.
  if (unusable.empty() && parse_ending_list(text).empty())
    problems.push_back(field + "不可為空：清單外的檔案不會被備份。");
}

// A suffix is part of one folder's name: a "/" or ".." in it would put the
// copies in another folder, outside the working folder even.
void check_suffix(const std::string& field, const std::string& suffix, std::vector<std::string>& problems) {
  // An empty suffix passes, and ".." is refused anywhere in the text, even in "a..b".
  if (suffix.find('/') != std::string::npos || suffix.find('\\') != std::string::npos ||
      suffix.find("..") != std::string::npos)
    problems.push_back(field + "不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。");
}

}  // namespace

PlacementSettings PlacementSettings::of_lists(std::string structure, std::string raw_suffix, std::string dng_suffix,
                                              std::string video_suffix, const StringList& raw,
                                              const StringList& image, const StringList& video) {
  // RAW {".CR3"} with image {".jpg", ".cr3"} gives ".cr3" and ".jpg". An image list of RAW endings
  // alone becomes "", which placement_problems reports as empty.
  return {std::move(structure),     std::move(raw_suffix),
          std::move(dng_suffix),    std::move(video_suffix),
          ending_display_form(raw), ending_display_form(image_only_endings(image, raw)),
          ending_display_form(video)};
}

std::vector<std::string> placement_problems(const PlacementSettings& settings) {
  std::vector<std::string> problems;
  if (auto problem = naming_pattern_problem(settings.structure)) problems.push_back(*problem);
  check_endings("RAW副檔名", settings.raw_endings, problems);
  check_endings("圖片副檔名", settings.image_endings, problems);
  check_endings("影片副檔名", settings.video_endings, problems);
  check_suffix("RAW資料夾後綴", settings.raw_suffix, problems);
  check_suffix("DNG資料夾後綴", settings.dng_suffix, problems);
  check_suffix("影片資料夾後綴", settings.video_suffix, problems);
  return problems;
}

}  // namespace quorvel
