/*
 * Lays three buttons side by side in one frame and keeps Start and Stop in opposite states. Each
 * callback is moved into its button, so a click goes straight to the caller and changes nothing
 * here. The look of the row follows a run only when the owner calls set_state.
 */
#include "gui/panels/action_panel.h"

#include "tk/theme.h"

namespace quorvel {

namespace {

// Takes the text and the command by value and moves them on, so the callbacks given to the
// constructor end up owned by their buttons.
tk::ButtonOptions big_button(std::string text, const char* colour, const char* hover, int width,
                             std::function<void()> command) {
  return tk::ButtonOptions{.text = std::move(text),
                           .width = width,
                           .height = 60,
                           .fg_color = std::string(colour),
                           .hover_color = std::string(hover),
                           .text_color = "#FFFFFF",
                           .font = F_BTN,
                           .corner_radius = 8,
                           .command = std::move(command)};
}

}  // namespace

ActionPanel::ActionPanel(tk::Widget& parent, std::function<void()> on_start, std::function<void()> on_stop,
                         std::function<void()> on_eject_all) {
  frame_ = std::make_unique<tk::Frame>(parent, tk::FrameOptions{});
  tk::Interp& interp = frame_->interp();
  // Columns 0 and 1 share the uniform group "run" and the same weight, so Start and Stop stay
  // equally wide at any window size. Column 2 has weight 0 and takes none of the spare width.
  interp.call({"grid", "columnconfigure", frame_->path(), 0, "-weight", 1, "-uniform", "run"});
  interp.call({"grid", "columnconfigure", frame_->path(), 1, "-weight", 1, "-uniform", "run"});
  interp.call({"grid", "columnconfigure", frame_->path(), 2, "-weight", 0});

  // Start and Stop stretch over their columns; the width given is only what
  // they ask for.
  btn_start_ = std::make_unique<tk::Button>(
      *frame_, big_button("▶ 開始備份", C_BTN_GREEN, "#20A030", 120, std::move(on_start)));
  btn_start_->grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", tk::Obj::list({0, 5})});
  btn_stop_ = std::make_unique<tk::Button>(
      *frame_, big_button("■ 停止", C_BTN_RED, "#D73025", 120, std::move(on_stop)));
  btn_stop_->grid({"-row", 0, "-column", 1, "-sticky", "ew", "-padx", tk::Obj::list({0, 5})});
  btn_eject_all_ = std::make_unique<tk::Button>(
      *frame_, big_button("⏏ 退出全部", C_BTN_GRAY, "#505055", 100, std::move(on_eject_all)));
  btn_eject_all_->grid({"-row", 0, "-column", 2});
  // Starts idle. It comes last because set_state uses both buttons, which must exist by then.
  set_state(false);
}

void ActionPanel::grid(const std::vector<tk::Obj>& options) { frame_->grid(options); }

void ActionPanel::set_state(bool is_running) {
  btn_start_->set_enabled(!is_running);
  btn_stop_->set_enabled(is_running);
}

}  // namespace quorvel
