/*
 * Stores the reading given to show, paused for any status but GUARD_RESUMED, and reports it on
 * refresh.
 */
#include "core/guard_task_display.h"

namespace quorvel {

void TaskRowGuardDisplay::show(const std::string& speed, const std::string& iops, const std::string& temp,
                               const std::string& status) {
  reading_ = {status, temp, iops, status != GUARD_RESUMED};
}

void TaskRowGuardDisplay::refresh() { events_.row_guard(task_id_, reading_); }

}  // namespace quorvel
