#pragma once
// The overall monitor at the top of the right column: the summed speed of
// the active task rows in MB/s and the overall percentage with a bar.
//
// UI thread only.

#include <memory>
#include <string>
#include <vector>

#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/progress_bar.h"

namespace quorvel {

class MonitorPanel {
 public:
  explicit MonitorPanel(tk::Widget& parent);

  void grid(const std::vector<tk::Obj>& options);
  // The whole MB/s, truncated, right-aligned in four characters (more
  // digits are shown whole).
  void update_speed(double val);
  // Above 0: the bar at the value clamped to 0..1 and "{whole percent}%";
  // otherwise an empty bar and "0%".
  void update_progress(double val_0_to_1);

  static std::string speed_text(double val);
  static std::string percent_text(double val_0_to_1);

  tk::Frame& frame() { return *frame_; }
  tk::Label& lbl_speed_val() { return *lbl_speed_val_; }
  tk::Label& lbl_total_pct() { return *lbl_total_pct_; }
  tk::ProgressBar& bar_total() { return *bar_total_; }

 private:
  void build_speed_cell();
  void build_percent_cell();

  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Frame> speed_cell_;
  std::unique_ptr<tk::Label> lbl_speed_caption_;
  std::unique_ptr<tk::Frame> speed_line_;
  std::unique_ptr<tk::Label> lbl_speed_val_;
  std::unique_ptr<tk::Label> lbl_speed_unit_;
  std::unique_ptr<tk::Frame> percent_cell_;
  std::unique_ptr<tk::Label> lbl_total_pct_;
  std::unique_ptr<tk::ProgressBar> bar_total_;
};

}  // namespace quorvel
