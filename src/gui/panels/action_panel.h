#pragma once
// The three big buttons of the left column: start a backup, stop it, eject
// all cards. The panel only hands clicks to its callbacks; the window decides.
//
// UI thread only.

#include <functional>
#include <memory>
#include <vector>

#include "tk/widgets/button.h"
#include "tk/widgets/frame.h"

namespace quorvel {

class ActionPanel {
 public:
  ActionPanel(tk::Widget& parent, std::function<void()> on_start, std::function<void()> on_stop,
              std::function<void()> on_eject_all);

  void grid(const std::vector<tk::Obj>& options);
  // Running: Start disabled, Stop enabled; idle: the other way round. The
  // eject-all button is never disabled here.
  void set_state(bool is_running);

  tk::Frame& frame() { return *frame_; }
  tk::Button& btn_start() { return *btn_start_; }
  tk::Button& btn_stop() { return *btn_stop_; }
  tk::Button& btn_eject_all() { return *btn_eject_all_; }

 private:
  std::unique_ptr<tk::Frame> frame_;
  std::unique_ptr<tk::Button> btn_start_;
  std::unique_ptr<tk::Button> btn_stop_;
  std::unique_ptr<tk::Button> btn_eject_all_;
};

}  // namespace quorvel
