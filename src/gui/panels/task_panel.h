#pragma once
// The task list of the right column ("進行中任務"): a scrollable list in
// which the main window builds one TaskWidget per task.
//
// UI thread only.

#include <memory>
#include <vector>

#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "tk/widgets/scrollable_frame.h"

namespace quorvel {

class TaskPanel {
 public:
  explicit TaskPanel(tk::Widget& parent);

  void grid(const std::vector<tk::Obj>& options);
  // Destroys every task row on screen.
  void clear();

  tk::Frame& frame() { return *frame_; }
  tk::ScrollableFrame& scroll() { return *scroll_; }
  // The legend of the rows' two-colour bars: "■ 照片" and "■ 影片".
  tk::Label& photo_legend() { return *photo_legend_; }
  tk::Label& video_legend() { return *video_legend_; }

 private:
  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Frame> header_;
  std::unique_ptr<tk::Label> heading_;
  std::unique_ptr<tk::Label> photo_legend_;
  std::unique_ptr<tk::Label> video_legend_;
  std::unique_ptr<tk::ScrollableFrame> scroll_;
};

}  // namespace quorvel
