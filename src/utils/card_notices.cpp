/*
 * Remembers in one process-wide, mutex-guarded map which notices were given for each mount point.
 */
#include "utils/card_notices.h"

#include <map>
#include <mutex>

namespace quorvel {

namespace {
std::mutex notices_mutex;
std::map<std::string, std::set<std::string>> notices_said;  // by mount point; guarded by notices_mutex
}  // namespace

bool CardNotices::first_time(const std::string& mount_point, const std::string& notice) {
  std::lock_guard<std::mutex> lock(notices_mutex);
  // Asking also records: insert reports true only for a text not yet in the set, which operator[]
  // creates empty for a new mount point.
  return notices_said[mount_point].insert(notice).second;
}

void CardNotices::keep_only(const std::set<std::string>& present) {
  std::lock_guard<std::mutex> lock(notices_mutex);
  for (auto it = notices_said.begin(); it != notices_said.end();) {
    it = present.count(it->first) ? std::next(it) : notices_said.erase(it);
  }
}

}  // namespace quorvel
