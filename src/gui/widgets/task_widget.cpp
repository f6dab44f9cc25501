/*
 * Builds one row of Tk widgets and keeps its amounts, status line and bar in step. Update calls
 * store the latest figures and repaint; the ending calls write a closing text and change status_,
 * which update, show_guard and finish test before they touch the row. All three unsuccessful
 * endings, and a finish with files left, go through end_without_completing, so they share the
 * "cancelled" state and differ in text, colour and bar.
 */
#include "gui/widgets/task_widget.h"

#include "gui/run_texts.h"
#include "tk/theme.h"

namespace quorvel {

TaskWidget::TaskWidget(tk::Widget& list_container, std::string task_id, const std::string& initial_title,
                       int64_t total_photos, int64_t total_videos, RunEvents::Unit unit)
    : task_id_(std::move(task_id)),
      total_photos_(total_photos),
      total_videos_(total_videos),
      total_total_(total_photos + total_videos),
      unit_(unit) {
  // The row comes first because the header and the bar take it as their parent, and the header
  // must exist before its labels.
  row_ = std::make_unique<tk::Frame>(list_container,
                                     tk::FrameOptions{.fg_color = std::string(C_BG), .corner_radius = 6});
  row_->pack({"-side", "top", "-fill", "x", "-pady", 2});
  header_ = std::make_unique<tk::Frame>(*row_, tk::FrameOptions{});
  header_->pack({"-side", "top", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 2})});
  title_lbl_ = std::make_unique<tk::Label>(
      *header_,
      tk::LabelOptions{.text = initial_title, .font = {"SF Pro Text", 12, true}, .text_color = C_TEXT});
  stat_lbl_ = std::make_unique<tk::Label>(
      *header_, tk::LabelOptions{.text = "等待...", .font = F_MONO, .text_color = C_DIM});
  // The status line is packed first: in a narrow window the title is cut,
  // not the progress.
  stat_lbl_->pack({"-side", "right"});
  title_lbl_->pack({"-side", "left"});
  bar_ = std::make_unique<MultiColorProgressBar>(*row_, 300, 8);
  bar_->pack({"-side", "top", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({2, 8})});
  bar_->set_totals(total_photos_, total_videos_);
}

void TaskWidget::update(std::optional<int64_t> c_p, std::optional<int64_t> c_v, double bytes_per_second,
                        std::optional<RunEvents::RowPhase> phase, std::optional<int64_t> checked_p,
                        std::optional<int64_t> checked_v) {
  if (status_ == "cancelled") return;
  if (c_p) current_photos_val_ = *c_p;
  if (c_v) current_videos_val_ = *c_v;
  if (checked_p) checked_photos_ = *checked_p;
  if (checked_v) checked_videos_ = *checked_v;
  if (phase) phase_ = phase;
  // Summed from the stored values, so a call that brings only one of the two amounts still counts
  // the other's last value.
  current_total_val_ = current_photos_val_ + current_videos_val_;
  const bool bytes = unit_ == RunEvents::Unit::kBytes;
  // In a row of bytes 1572864 bytes per second give 1.5; a row of files, or a rate of zero or
  // less, gives 0.
  speed_val_ = bytes && bytes_per_second > 0 ? bytes_per_second / (1024.0 * 1024.0) : 0.0;
  bar_->update_progress(current_photos_val_, current_videos_val_);
  const std::string line = row_status_line(
      phase_, {current_total_val_, checked_photos_ + checked_videos_, total_total_, bytes_per_second, bytes});
  stat_lbl_->configure({"-text", line, "-foreground", phase_ ? row_phase_colour(*phase_) : C_DIM});
}

int64_t TaskWidget::shown_done() const {
  // finish leaves phase_ as it was, so without the status test a row that ended while verifying
  // would go on reporting the checked amount.
  if (status_ == "active" && phase_ == RunEvents::RowPhase::kVerifying) return checked_photos_ + checked_videos_;
  return current_total_val_;
}

void TaskWidget::end_without_completing(const std::string& text, const char* colour) {
  // The amounts and the bar are left alone here; callers that want the failed look set it
  // themselves afterwards.
  status_ = "cancelled";
  speed_val_ = 0.0;
  stat_lbl_->configure({"-text", text, "-foreground", colour});
}

void TaskWidget::show_guard(const RunEvents::GuardReading& reading) {
  if (status_ != "active") return;
  speed_val_ = 0.0;  // nothing is written while paused
  stat_lbl_->configure({"-text", guard_line(reading), "-foreground", C_YELLOW});
}

void TaskWidget::cancel() { end_without_completing("⚠ 使用者中止", C_YELLOW); }

void TaskWidget::eject_error() {
  end_without_completing("⚠ 卡片異常退出", C_RED);
  bar_->set_failed();
}

void TaskWidget::fail() {
  end_without_completing("⚠ 複製失敗", C_RED);
  bar_->set_failed();
}

void TaskWidget::finish() {
  if (status_ == "cancelled") return;
  status_ = "done";
  // The totals replace the last reported amounts: with totals of 300 and 200 and a last update of
  // 290 and 200, the row ends at 500, not 490.
  current_photos_val_ = total_photos_;
  current_videos_val_ = total_videos_;
  current_total_val_ = total_total_;
  bar_->update_progress(total_photos_, total_videos_);
  stat_lbl_->configure({"-text", "完成", "-foreground", C_GREEN});
}

void TaskWidget::finish_with_files_left() {
  if (status_ == "cancelled") return;
  // finish has to run first, to fill the amounts and the bar: once the status is "cancelled" it
  // would return without doing anything.
  finish();
  // Ended as a failed row is: no late update turns it green again.
  end_without_completing("⚠ 有檔案未備份", C_RED);
  bar_->set_failed();
}

void TaskWidget::destroy() { row_->destroy(); }

}  // namespace quorvel
