// The main window's task rows, overall monitor and status bar: what the run
// tells becomes rows and texts, and the rows' figures become the overall
// speed and percentage.

#include <filesystem>

#include "gui/app.h"
#include "gui/run_texts.h"

namespace quorvel {

namespace fs = std::filesystem;

void App::_handle_run_record(const RunRecord& record) {
  using Kind = RunRecord::Kind;
  if (record.kind == Kind::kRunPhase || record.kind == Kind::kRunEnded) {
    const bool ended = record.kind == Kind::kRunEnded;
    lbl_status_->set_text("系統狀態: " + (ended ? run_end_text(record.run_end)
                                                  : run_phase_text(record.run_phase, record.date)));
    // A stop frees the window at once: a stopped run that still drains
    // refuses a new start with a word, as it did before.
    const bool stopping = !ended && record.run_phase == RunEvents::RunPhase::kStopping;
    if (ended || stopping) {
      running_state_ = false;
      action_panel_->set_state(false);
    }
    if (ended) show_report_button();  // the run writes its report before it ends
    return;
  }
  if (record.kind == Kind::kRowListed) {
    auto row = std::make_unique<TaskWidget>(task_panel_->scroll().content(), record.row_id, record.title,
                                            record.photos_total, record.videos_total, record.unit);
    std::unique_ptr<TaskWidget>& slot = task_widgets_[record.row_id];
    // The earlier row stays on screen (its callbacks with it) until the next
    // start, but is no longer reached.
    if (slot) replaced_rows_.push_back(std::move(slot));
    slot = std::move(row);
    return;
  }
  auto found = task_widgets_.find(record.row_id);
  if (found == task_widgets_.end()) return;
  TaskWidget& row = *found->second;
  switch (record.kind) {
    case Kind::kRowProgress:
      row.update(record.progress.photos_done, record.progress.videos_done, record.progress.bytes_per_second,
                 record.progress.phase, record.progress.photos_checked, record.progress.videos_checked);
      break;
    case Kind::kRowGuard:
      row.show_guard(record.guard);
      break;
    case Kind::kRowEnded:
      end_row(row, record.row_end);
      if (record.row_end == RunEvents::RowEnd::kPulled) drop_pulled_card(record.row_id);
      break;
    default:
      break;
  }
}

void App::end_row(TaskWidget& row, RunEvents::RowEnd end) {
  switch (end) {
    case RunEvents::RowEnd::kDone:
      row.finish();
      break;
    case RunEvents::RowEnd::kStopped:
      row.cancel();
      break;
    case RunEvents::RowEnd::kPulled:
      row.eject_error();
      break;
    case RunEvents::RowEnd::kFailed:
      // A failed copy is no user stop: it must not look like one.
      row.fail();
      break;
    case RunEvents::RowEnd::kFilesLeft:
      row.finish_with_files_left();
      break;
  }
}

void App::drop_pulled_card(const std::string& row_id) {
  std::vector<SDCard> left;
  for (const SDCard& card : shown_cards_) {
    if (fs::path(card.mount_point).filename().string() != row_id) left.push_back(card);
  }
  // Scans wait while the run goes on: the card leaves the list now.
  if (left.size() != shown_cards_.size()) _render_sd(left);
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
    // Whatever the rows' states: finished rows count as complete, stopped
    // ones with what they reached, rows whose copies are being checked with
    // what is checked. Only rows counted in bytes: a count of converted files
    // is no share of the bytes copied.
    double total = 0, done = 0;
    for (const auto& [id, row] : task_widgets_) {
      if (row->unit() != RunEvents::Unit::kBytes) continue;
      total += static_cast<double>(row->total_total());
      done += static_cast<double>(row->shown_done());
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
  pending_records_.clear();
}

}  // namespace quorvel
