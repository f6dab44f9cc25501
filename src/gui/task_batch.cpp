#include "gui/task_batch.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

void fold_task_updates(std::deque<TaskRecord>& records) {
  std::deque<TaskRecord> folded;
  // Task id -> the place in `folded` of its last update, while no other
  // record of that task has come after it.
  std::unordered_map<std::string, size_t> open_update;
  for (TaskRecord& record : records) {
    if (record.action != "update") {
      open_update.erase(record.task_id);
      folded.push_back(std::move(record));
      continue;
    }
    auto it = open_update.find(record.task_id);
    if (it == open_update.end()) {
      open_update.emplace(record.task_id, folded.size());
      folded.push_back(std::move(record));
      continue;
    }
    TaskRecord& earlier = folded[it->second];
    if (!record.current_photos) record.current_photos = earlier.current_photos;
    if (!record.current_videos) record.current_videos = earlier.current_videos;
    earlier = std::move(record);
  }
  records.swap(folded);
}

}  // namespace quorvel
