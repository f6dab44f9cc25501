#include "core/guard_task_display.h"

#include "utils/logger.h"

namespace quorvel {

std::string TaskRowGuardDisplay::status_line(const std::string& iops, const std::string& temp,
                                             const std::string& status) {
  const char* mark = status == GUARD_RESUMED ? "▶ " : "⏸ ";
  return mark + status + " | " + temp + " | IOPS " + iops;
}

void TaskRowGuardDisplay::show(const std::string& speed, const std::string& iops, const std::string& temp,
                               const std::string& status) {
  speed_ = speed;
  line_ = status_line(iops, temp, status);
}

void TaskRowGuardDisplay::refresh() {
  TaskRecord record;
  record.action = "guard";
  record.task_id = task_id_;
  record.speed = speed_;
  record.status_text = line_;
  logger.task_queue.put(std::move(record));
}

}  // namespace quorvel
