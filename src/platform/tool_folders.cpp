#include "platform/tool_folders.h"

#include <algorithm>
#include <cstdlib>

namespace quorvel {

std::string path_with_folders_first(const std::string& path, const std::vector<std::string>& preferred) {
  std::vector<std::string> entries = preferred;
  size_t start = 0;
  while (true) {
    const size_t colon = path.find(':', start);
    std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (std::find(preferred.begin(), preferred.end(), entry) == preferred.end()) {
      entries.push_back(std::move(entry));
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // An empty PATH has one empty entry, which would mean the current folder.
  if (path.empty() && !preferred.empty()) entries.pop_back();
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += ':';
    joined += entries[i];
  }
  return joined;
}

void put_tool_folders_first() {
  const std::vector<std::string> preferred = preferred_tool_folders();
  if (preferred.empty()) return;
  const char* path = std::getenv("PATH");
  // Without PATH the system's default applies; keep it behind ours.
  const std::string current = path ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
  setenv("PATH", path_with_folders_first(current, preferred).c_str(), 1);
}

}  // namespace quorvel
