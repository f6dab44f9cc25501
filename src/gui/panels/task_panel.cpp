/*
 * Builds a rounded card: a header line with the title on the left and the colour legend on the
 * right, above a scrollable area that takes the remaining height. The constructor lays all of this
 * out once. Task rows are created from outside in the scroll area's content frame, and clear()
 * finds them by asking Tk for that frame's children, since the panel keeps no list of its own.
 */
#include "gui/panels/task_panel.h"

#include "gui/widgets/multi_color_progress_bar.h"
#include "tk/theme.h"

namespace quorvel {

namespace {
constexpr tk::FontDef kLegendFont{"SF Pro Text", 11};
}  // namespace

TaskPanel::TaskPanel(tk::Widget& parent) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  header_ = std::make_unique<tk::Frame>(*frame_, tk::FrameOptions{});
  header_->pack({"-side", "top", "-fill", "x", "-padx", 15, "-pady", tk::Obj::list({15, 5})});
  heading_ = std::make_unique<tk::Label>(
      *header_, tk::LabelOptions{.text = "進行中任務", .font = F_SUBHEAD, .text_color = C_TEXT_SEC});
  heading_->pack({"-side", "left"});
  // The bars' colours say nothing by themselves: red is videos, not an error.
  video_legend_ = std::make_unique<tk::Label>(
      *header_, tk::LabelOptions{.text = "■ 影片", .font = kLegendFont, .text_color = MultiColorProgressBar::C_VIDEOS});
  // Packed on the right before the photo legend, so it takes the outer edge and the photo entry
  // lands to its left with a 10 pixel gap.
  video_legend_->pack({"-side", "right"});
  photo_legend_ = std::make_unique<tk::Label>(
      *header_, tk::LabelOptions{.text = "■ 照片", .font = kLegendFont, .text_color = MultiColorProgressBar::C_PHOTOS});
  photo_legend_->pack({"-side", "right", "-padx", tk::Obj::list({0, 10})});
  scroll_ = std::make_unique<tk::ScrollableFrame>(
      *frame_, tk::ScrollableFrameOptions{.fg_color = std::nullopt, .corner_radius = 0, .height = 100});
  scroll_->pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
}

void TaskPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

void TaskPanel::clear() {
  tk::Interp& interp = frame_->interp();
  // The child names are fetched as one list before the first destroy, so removing rows does not
  // disturb the loop.
  for (const std::string& child : interp.call_list({"winfo", "children", scroll_->content().path()}))
    interp.call({"destroy", child});
}

}  // namespace quorvel
