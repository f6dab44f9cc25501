#include "gui/settings_checks.h"

#include "gui/setting_endings.h"
#include "utils/naming_pattern.h"

namespace quorvel {

namespace {

void check_endings(const std::string& field, const std::string& text, std::vector<std::string>& problems) {
  const StringList unusable = unusable_ending_pieces(text);
  for (const std::string& piece : unusable) problems.push_back(field + "中的「" + piece + "」不是副檔名。");
  if (unusable.empty() && parse_ending_list(text).empty())
    problems.push_back(field + "不可為空：清單外的檔案不會被備份。");
}

}  // namespace

std::vector<std::string> settings_form_problems(const SettingsForm& form) {
  std::vector<std::string> problems;
  if (auto problem = naming_pattern_problem(form.structure)) problems.push_back(*problem);
  check_endings("RAW副檔名", form.raw_endings, problems);
  check_endings("圖片副檔名", form.image_endings, problems);
  check_endings("影片副檔名", form.video_endings, problems);
  return problems;
}

}  // namespace quorvel
