/*
 * Checks a folder naming pattern in stages (blank, placeholders, path form) and returns the
 * message for the first problem met. The path stage looks at the pattern as typed, before any
 * placeholder is replaced.
 */
#include "utils/naming_pattern.h"

#include <algorithm>

#include "utils/text_utils.h"

namespace quorvel {

namespace {

// The messages hold no blanks: a message box breaks its lines at blanks,
// which would tear a Chinese sentence apart.
std::string known_list() {
  std::string list;
  for (const std::string& p : naming_placeholders()) list += (list.empty() ? "" : "、") + p;
  return list;
}

// The first "{…}" that is not a placeholder, or an unpaired brace.
std::optional<std::string> placeholder_problem(const std::string& pattern) {
  const auto& known = naming_placeholders();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '}') return "命名格式中有不成對的大括號「}」。可用的變數：" + known_list();
    if (pattern[i] != '{') continue;
    // Looks for either brace, so in "{a{b}" the second "{" is met first and the opening one is
    // reported as unpaired.
    const size_t close = pattern.find_first_of("{}", i + 1);
    if (close == std::string::npos || pattern[close] == '{')
      return "命名格式中有不成對的大括號「{」。可用的變數：" + known_list();
    const std::string name = pattern.substr(i, close - i + 1);
    if (std::find(known.begin(), known.end(), name) == known.end())
      return "命名格式中的" + name + "不是可用的變數。可用的變數：" + known_list();
    // Continues after the closing brace, which would otherwise be taken for an unpaired one.
    i = close;
  }
  return std::nullopt;
}

std::optional<std::string> path_problem(const std::string& pattern) {
  if (pattern[0] == '/') return std::string("命名格式不可以「/」開頭：資料夾必須建在工作目錄之內。");
  size_t start = 0;
  // The "<=" gives a trailing "/" its empty last part: for "a/" the second round starts at 2, the
  // size, and is refused.
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string::npos) end = pattern.size();
    const std::string part = pattern.substr(start, end - start);
    if (part.empty()) return std::string("命名格式中有空的資料夾名稱（「//」或結尾的「/」）。");
    if (part == "." || part == "..") return "命名格式不可含有「" + part + "」資料夾：資料夾必須建在工作目錄之內。";
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

const std::vector<std::string>& naming_placeholders() {
  // Must agree with the replacements in path_builder.cpp: a name listed only here would pass the
  // check and stay in the folder name, braces included.
  static const std::vector<std::string> known = {"{日期}", "{相機型號}", "{後綴}", "{DATE}", "{SUFFIX}"};
  return known;
}

std::optional<std::string> naming_pattern_problem(const std::string& pattern) {
  if (trim_whitespace(pattern).empty()) return std::string("命名格式不可為空（預設為{日期}{後綴}）。");
  if (auto problem = placeholder_problem(pattern)) return problem;
  return path_problem(pattern);
}

}  // namespace quorvel
