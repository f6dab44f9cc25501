// The main window's openers of the settings and About windows: one instance
// of each at a time.

#include "config/config.h"
#include "gui/app.h"
#include "tk/theme.h"

namespace quorvel {

void App::build_about_button() {
  // macOS has the About item in the application menu. Elsewhere the About
  // window gets a button in the look of "⚙" at the window's top right
  // corner: beside "⚙" it would be the first thing the long subtitle
  // squeezes out at the window's minimum width.
  if (interp_.call({"tk", "windowingsystem"}) == "aqua") return;
  btn_about_ = heading_button(*right_heading_, "ⓘ", [this] { _show_about(); });
  btn_about_->pack({"-side", "right", "-anchor", "n", "-before", lbl_right_blank_->path()});
}

void App::_open_settings() {
  try {
    if (settings_window_ && settings_window_->exists()) {
      settings_window_->bring_to_front();
      return;
    }
    settings_window_.reset();  // the closed one's commands go first
    settings_window_ = std::make_unique<SettingsWindow>(*root_, controller_.is_running());
    settings_window_->bring_to_front();
  } catch (const std::exception& e) {
    logger.error(std::string("Failed to open settings: ") + e.what());
  }
}

void App::_show_about() {
  try {
    if (about_window_ && about_window_->exists()) {
      about_window_->bring_to_front();
      return;
    }
    about_window_.reset();
    about_window_ = std::make_unique<AboutWindow>(*root_, config.VERSION.get());
  } catch (const std::exception& e) {
    logger.error(std::string("Failed to open about window: ") + e.what());
  }
}

}  // namespace quorvel
