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

// A suffix is part of one folder's name: a "/" or ".." in it would put the
// copies in another folder, outside the working folder even.
void check_suffix(const std::string& field, const std::string& suffix, std::vector<std::string>& problems) {
  if (suffix.find('/') != std::string::npos || suffix.find('\\') != std::string::npos ||
      suffix.find("..") != std::string::npos)
    problems.push_back(field + "不可包含「/」、「\\」或「..」：它是資料夾名稱的一部分。");
}

}  // namespace

std::vector<std::string> settings_form_problems(const SettingsForm& form) {
  std::vector<std::string> problems;
  if (auto problem = naming_pattern_problem(form.structure)) problems.push_back(*problem);
  check_endings("RAW副檔名", form.raw_endings, problems);
  check_endings("圖片副檔名", form.image_endings, problems);
  check_endings("影片副檔名", form.video_endings, problems);
  check_suffix("RAW資料夾後綴", form.raw_suffix, problems);
  check_suffix("DNG資料夾後綴", form.dng_suffix, problems);
  check_suffix("影片資料夾後綴", form.video_suffix, problems);
  return problems;
}

}  // namespace quorvel
