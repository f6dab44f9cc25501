/*
 * Takes one snapshot of the parent links in /proc, then walks it down from the given pid. A
 * process started after the snapshot is not in the list.
 */
#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "utils/process_tree.h"

namespace quorvel {

namespace {

// Parent of every process from /proc/<pid>/stat (field 4, after the command
// name in parentheses, which may itself hold blanks and parentheses).
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> result;
  DIR* proc = ::opendir("/proc");
  if (!proc) return result;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + name + "/stat");
    std::string text;
    // A process may end between the listing and this read; it then gives no line and is skipped.
    if (!std::getline(stat, text)) continue;
    // The last ')' ends the command name: "7 (a) b) S 3" leaves " S 3", so the parent is 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent)
      result.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return result;
}

}  // namespace

std::vector<pid_t> list_descendants(pid_t pid) {
  const auto tree = children_by_parent();
  std::vector<pid_t> found;
  std::vector<pid_t> todo{pid};
  // If 5 started 6 and 7, and 7 started 8, the walk from 5 finds 6, 7, 8.
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [first, last] = tree.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

}  // namespace quorvel
