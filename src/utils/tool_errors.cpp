/*
 * Turns what outside tools and the system report into short causes in Chinese. Error words are
 * lowered and searched for known phrases, while errno values and rsync exit statuses go through
 * fixed switches. An empty cause means that nothing matched, and the caller then needs words of
 * its own; rsync_exit_meaning gives some text for any status. The tool's own words reach the log
 * through log_tool_words.
 */
#include "utils/tool_errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

std::string lower(std::string text) {
  // tolower needs a value in the unsigned char range; a plain char from a non-ASCII byte could be
  // negative.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The most telling cause first: a full disk also makes rsync say it could
// not write, a pulled card also gives I/O errors.
const std::vector<std::pair<std::vector<const char*>, const char*>>& known_causes() {
  // Phrases here must be lower case, as the text is lowered before the search.
  static const std::vector<std::pair<std::vector<const char*>, const char*>> causes{
      {{"no space left on device", "disk quota exceeded"}, "目標磁碟空間不足"},
      {{"read-only file system"}, "目標是唯讀的檔案系統"},
      {{"not mounted", "no such device", "transport endpoint is not connected"}, "卡片已不在 (可能已被拔出)"},
      {{"target is busy", "device is busy", "resource busy", "dissenter"}, "仍有其他程式正在使用此卡"},
      {{"input/output error"}, "讀寫時發生 I/O 錯誤 (卡片或讀卡機可能有問題)"},
      {{"permission denied", "operation not permitted", "not authorized", "must be superuser", "only root"},
       "權限不足"},
      {{"file name too long"}, "檔名過長"},
      {{"no such file or directory"}, "找不到檔案或資料夾"},
  };
  return causes;
}

}  // namespace

std::string cause_of_tool_error(const std::string& tool_words) {
  const std::string text = lower(tool_words);
  // The table's order decides, not the order in the text: where both "input/output error" and "no
  // space left on device" occur, the full disk is given.
  for (const auto& [words, cause] : known_causes()) {
    for (const char* word : words)
      if (text.find(word) != std::string::npos) return cause;
  }
  return "";
}

std::string cause_of_tool_error(const std::vector<std::string>& tool_lines) {
  std::string all;
  // The line break keeps a phrase from matching across the end of one line and the start of the
  // next.
  for (const std::string& line : tool_lines) all += line + '\n';
  return cause_of_tool_error(all);
}

std::string cause_of_errno(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
      return "目標磁碟空間不足";
    case EROFS:
      return "目標是唯讀的檔案系統";
    case EACCES:
    case EPERM:
      return "權限不足";
    case EIO:
      return "讀寫時發生 I/O 錯誤 (卡片或讀卡機可能有問題)";
    case ENAMETOOLONG:
      return "檔名過長";
    case ENOENT:
      return "找不到檔案或資料夾";
    default:
      return "";
  }
}

std::string rsync_exit_meaning(int exit_status) {
  switch (exit_status) {
    case 1: return "選項錯誤";
    case 2: return "協定不相容";
    case 3: return "無法選取要傳輸的檔案";
    case 5: return "無法開始傳輸";
    case 10: case 12: case 14: return "傳輸的資料串流中斷";
    case 11: return "檔案讀寫錯誤";
    case 13: return "rsync 內部錯誤";
    case 20: return "傳輸被中止";
    case 22: return "記憶體不足";
    case 23: return "部分檔案未能傳輸";
    case 24: return "部分檔案在傳輸時從卡片消失";
    case 30: case 35: return "傳輸逾時";
    default: return "結束碼 " + std::to_string(exit_status);
  }
}

void log_tool_words(const std::string& tool, const std::string& tool_words) {
  std::string joined;
  size_t start = 0;
  // After the last piece start becomes size + 1, which ends the loop, also when the words are
  // empty. Lines "a", "" and "b" are joined as "a | b".
  while (start <= tool_words.size()) {
    size_t end = tool_words.find('\n', start);
    if (end == std::string::npos) end = tool_words.size();
    const std::string line = trim_whitespace(std::string_view(tool_words).substr(start, end - start));
    if (!line.empty()) joined += (joined.empty() ? "" : " | ") + line;
    start = end + 1;
  }
  if (!joined.empty()) logger.log("[" + tool + "] " + to_valid_utf8(joined), "DEBUG");
}

}  // namespace quorvel
