// The main window's task rows and overall monitor: task records become rows,
// and the rows' figures become the overall speed and percentage.

#include "gui/app.h"
#include "utils/file_utils.h"

namespace quorvel {

void App::_handle_task(const TaskRecord& record) {
  if (record.action == "register") {
    auto row = std::make_unique<TaskWidget>(task_panel_->scroll().content(), record.task_id, record.title,
                                            record.total_photos, record.total_videos);
    std::unique_ptr<TaskWidget>& slot = task_widgets_[record.task_id];
    // The earlier row stays on screen (its callbacks with it) until the next
    // start, but is no longer reached.
    if (slot) replaced_rows_.push_back(std::move(slot));
    slot = std::move(row);
    return;
  }
  auto found = task_widgets_.find(record.task_id);
  if (found == task_widgets_.end()) return;
  TaskWidget& row = *found->second;
  if (record.action == "update") {
    const std::string speed = record.speed.empty() ? "0 MB/s" : record.speed;
    row.update(record.current_photos, record.current_videos, speed, parse_speed(speed), record.status_text);
  } else if (record.action == "cancel") {
    const std::string reason = record.reason.empty() ? "cancelled" : record.reason;
    // A failed copy is no user stop: it must not look like one.
    if (reason == "eject")
      row.eject_error();
    else if (reason == "error")
      row.fail();
    else
      row.cancel();
  } else if (record.action == "finish") {
    row.finish();
  } else if (record.action == "guard") {
    row.show_guard(record.status_text.value_or(""));
  }
}

void App::_update_monitor_ui() {
  try {
    double speed = 0;
    for (const auto& [id, row] : task_widgets_)
      if (row->status() == "active") speed += row->speed_val();
    monitor_panel_->update_speed(speed);
  } catch (const std::exception& e) {
    logger.error(std::string("Monitor Update Error: ") + e.what());
  }
  try {
    if (task_widgets_.empty()) {
      monitor_panel_->update_progress(0);
      return;
    }
    // Whatever the rows' states: finished rows count as complete, stopped
    // ones with what they reached.
    double total = 0, done = 0;
    for (const auto& [id, row] : task_widgets_) {
      total += static_cast<double>(row->total_total());
      done += static_cast<double>(row->current_total_val());
    }
    monitor_panel_->update_progress(total > 0 ? done / total : 0);
  } catch (const std::exception& e) {
    logger.error(std::string("Progress Update Error: ") + e.what());
  }
}

void App::_clear_tasks() {
  task_panel_->clear();
  task_widgets_.clear();
  replaced_rows_.clear();
  pending_tasks_.clear();
}

}  // namespace quorvel
