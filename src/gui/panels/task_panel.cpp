#include "gui/panels/task_panel.h"

#include "tk/theme.h"

namespace quorvel {

TaskPanel::TaskPanel(tk::Widget& parent) {
  frame_ = std::make_unique<tk::Frame>(
      parent, tk::FrameOptions{.fg_color = std::string(C_CARD), .corner_radius = 12});
  heading_ = std::make_unique<tk::Label>(
      *frame_, tk::LabelOptions{.text = "進行中任務", .font = F_SUBHEAD, .text_color = C_TEXT_SEC});
  heading_->pack({"-side", "top", "-anchor", "w", "-padx", 15, "-pady", tk::Obj::list({15, 5})});
  scroll_ = std::make_unique<tk::ScrollableFrame>(
      *frame_, tk::ScrollableFrameOptions{.fg_color = std::nullopt, .corner_radius = 0, .height = 100});
  scroll_->pack({"-side", "top", "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
}

void TaskPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

void TaskPanel::clear() {
  tk::Interp& interp = frame_->interp();
  for (const std::string& child : interp.call_list({"winfo", "children", scroll_->content().path()}))
    interp.call({"destroy", child});
}

}  // namespace quorvel
