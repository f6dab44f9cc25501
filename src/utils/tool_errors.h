#pragma once
// What an outside tool's error words mean, said in the window's language.
// rsync, umount, udisksctl and diskutil speak English (or the user's
// locale); a person reads the cause, and the tool's own words go to a DEBUG
// line for whoever has to dig further.

#include <string>
#include <vector>

namespace quorvel {

// The cause the tool's words name, in Chinese ("目標磁碟空間不足", …), or
// "" when they name none this program knows.
std::string cause_of_tool_error(const std::string& tool_words);
std::string cause_of_tool_error(const std::vector<std::string>& tool_lines);

// The cause a system error number names, in the same words ("目標磁碟空間不足",
// "權限不足", …), or "" for one this program does not explain.
std::string cause_of_errno(int error_number);

// What an rsync exit status means ("部分檔案未能傳輸", …); for a status of
// its own list that rsync does not document: "結束碼 {n}".
std::string rsync_exit_meaning(int exit_status);

// The tool's words as one DEBUG line ("[{tool}] …", blank lines dropped),
// nothing when there are none.
void log_tool_words(const std::string& tool, const std::string& tool_words);

}  // namespace quorvel
