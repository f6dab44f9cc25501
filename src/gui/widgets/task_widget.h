#pragma once
// One task row of the task list: a title, a status line and the two-colour
// bar, for a card's copy (amounts in bytes) or a DNG conversion (in files).
//
// States: "active" (built), "done" (finish), "cancelled" (a user stop, a card
// pulled out, or a failed copy). A cancelled row ignores updates and finish;
// a done row still takes updates. A pause of the copy guard leaves the row
// active. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/run_events.h"
#include "gui/widgets/multi_color_progress_bar.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"

namespace quorvel {

class TaskWidget {
 public:
  static constexpr const char* C_DIM = "#98989D";
  static constexpr const char* C_BLUE = "#0A84FF";
  static constexpr const char* C_RED = "#FF453A";
  static constexpr const char* C_GREEN = "#30D158";
  static constexpr const char* C_YELLOW = "#FFD60A";

  // Builds the row below the rows already in `list_container`; `unit` is
  // what its amounts count.
  TaskWidget(tk::Widget& list_container, std::string task_id, const std::string& initial_title,
             int64_t total_photos, int64_t total_videos, RunEvents::Unit unit = RunEvents::Unit::kBytes);
  TaskWidget(const TaskWidget&) = delete;
  TaskWidget& operator=(const TaskWidget&) = delete;

  // Progress: absent amounts (done and checked) and phase keep their
  // previous value; the status line shows "{phase} | {pct} | {speed}", or
  // "{pct} | {speed}" before the first phase, in the phase's colour; while
  // copies are checked the share is of the bytes checked. A row counted in
  // files shows no speed. Ignored once cancelled.
  void update(std::optional<int64_t> c_p, std::optional<int64_t> c_v, double bytes_per_second,
              std::optional<RunEvents::RowPhase> phase = std::nullopt,
              std::optional<int64_t> checked_p = std::nullopt, std::optional<int64_t> checked_v = std::nullopt);
  // The copy guard holds the transfer back (or lets it go on): such as
  // "⏸ 過熱 | 61°C | IOPS 0", in yellow; the bar stays and the row counts no
  // speed. Only an active row takes it.
  void show_guard(const RunEvents::GuardReading& reading);
  // Stopped by the user: "⚠ 使用者中止" in yellow.
  void cancel();
  // The card was pulled out: "⚠ 卡片異常退出" in red, and the bar's failed
  // look (it keeps what was copied).
  void eject_error();
  // The copy failed (I/O error, no room, a file that did not verify):
  // "⚠ 複製失敗" in red, and the bar's failed look.
  void fail();
  // Completed: full bar and "完成" in green; nothing when cancelled.
  void finish();
  // What the run took is copied, but camera files stay on the card: the
  // full bar in its failed look and "⚠ 有檔案未備份" in red, ended as a
  // failed row (the run ends in an error for them).
  void finish_with_files_left();
  // Removes the row from the screen; safe to call again, or after the list
  // was cleared.
  void destroy();

  const std::string& task_id() const { return task_id_; }
  int64_t total_photos() const { return total_photos_; }
  int64_t total_videos() const { return total_videos_; }
  int64_t total_total() const { return total_total_; }
  int64_t current_photos_val() const { return current_photos_val_; }
  int64_t current_videos_val() const { return current_videos_val_; }
  int64_t current_total_val() const { return current_total_val_; }
  // What the row's share counts: the bytes checked while its last copies
  // are checked, else what is done.
  int64_t shown_done() const;
  // MB/s.
  double speed_val() const { return speed_val_; }
  RunEvents::Unit unit() const { return unit_; }
  const std::string& status() const { return status_; }

  tk::Frame& row() { return *row_; }
  tk::Label& title_lbl() { return *title_lbl_; }
  tk::Label& stat_lbl() { return *stat_lbl_; }
  MultiColorProgressBar& bar() { return *bar_; }

 private:
  void end_without_completing(const std::string& text, const char* colour);

  std::string task_id_;
  int64_t total_photos_;
  int64_t total_videos_;
  int64_t total_total_;
  int64_t current_photos_val_ = 0;
  int64_t current_videos_val_ = 0;
  int64_t current_total_val_ = 0;
  int64_t checked_photos_ = 0;
  int64_t checked_videos_ = 0;
  double speed_val_ = 0.0;
  RunEvents::Unit unit_;
  std::optional<RunEvents::RowPhase> phase_;
  std::string status_ = "active";

  std::unique_ptr<tk::Frame> row_;
  std::unique_ptr<tk::Frame> header_;
  std::unique_ptr<tk::Label> title_lbl_;
  std::unique_ptr<tk::Label> stat_lbl_;
  std::unique_ptr<MultiColorProgressBar> bar_;
};

}  // namespace quorvel
