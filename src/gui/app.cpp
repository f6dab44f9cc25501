#include "gui/app.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/settings_manager.h"
#include "gui/window_icon.h"
#include "tk/theme.h"
#include "tk/tkdnd.h"

namespace quorvel {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Re-arms the poll however the tick ends.
class RearmGuard {
 public:
  explicit RearmGuard(std::function<void()> rearm) : rearm_(std::move(rearm)) {}
  ~RearmGuard() {
    try {
      rearm_();
    } catch (...) {
      std::fputs("[ERROR] The queue poll could not be re-armed\n", stderr);
    }
  }

 private:
  std::function<void()> rearm_;
};

}  // namespace

App::App(tk::Interp& interp) : interp_(interp) {
  // 1. The window and drag and drop.
  root_ = std::make_unique<tk::RootWidget>(interp_, C_BG);
  tkdnd_unquote_ = tk::load_tkdnd(interp_);
  // 2-3. Title, size, background, minimum size.
  interp_.call({"wm", "title", ".", "Quorvel! V" + config.VERSION.get() + " - 智慧備份工具"});
  interp_.call({"wm", "geometry", ".", config.UI_CONSTANTS.WINDOW_DEFAULT_SIZE});
  interp_.call(
      {"wm", "minsize", ".", config.UI_CONSTANTS.WINDOW_MIN_WIDTH, config.UI_CONSTANTS.WINDOW_MIN_HEIGHT});
  // 4. Icon.
  set_window_icon(interp_);
  // 6-9. Layout, status bar, headings, panels.
  build_layout();
  // 10-11. Timers.
  arm_poll();
  arm_gc();
  last_ui_update_ = 0;
  // 12. The About item of the macOS application menu (the About window
  // comes later) and the close button.
  show_about_ =
      interp_.create_named_command("::tk::mac::ShowAbout", [](const tk::Args&) { return std::string(); });
  close_command_ = interp_.create_command("on_close", [this](const tk::Args&) {
    _on_close();
    return std::string();
  });
  interp_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", close_command_.name()});
}

App::~App() {
  if (poll_timer_) interp_.cancel_timer(*poll_timer_);
  if (gc_timer_) interp_.cancel_timer(*gc_timer_);
  deferred_.release_all();
}

void App::run() { interp_.run_main_loop(); }

void App::build_layout() {
  // The status bar is packed first so that it keeps its height at the
  // bottom when the window is small.
  status_bar_ =
      std::make_unique<tk::Frame>(*root_, tk::FrameOptions{.fg_color = std::string(C_BG), .height = 28});
  status_bar_->pack({"-side", "bottom", "-fill", "x"});
  interp_.call({"pack", "propagate", status_bar_->path(), 0});
  lbl_status_ = std::make_unique<tk::Label>(
      *status_bar_,
      tk::LabelOptions{
          .text = "系統狀態: " + config.VERSION.get() + " 就緒", .font = F_BODY, .text_color = C_TEXT_DIM});
  lbl_status_->pack({"-side", "left", "-padx", tk::Obj::list({15, 0})});

  main_container_ = std::make_unique<tk::Frame>(*root_, tk::FrameOptions{});
  main_container_->pack({"-side", "top", "-fill", "both", "-expand", 1});
  const std::string& grid_owner = main_container_->path();
  for (int column : {0, 1})
    interp_.call({"grid", "columnconfigure", grid_owner, column, "-weight", 1, "-uniform", "columns"});
  interp_.call({"grid", "rowconfigure", grid_owner, 0, "-weight", 0});
  interp_.call({"grid", "rowconfigure", grid_owner, 1, "-weight", 0});
  interp_.call({"grid", "rowconfigure", grid_owner, 2, "-weight", 10});
  interp_.call({"grid", "rowconfigure", grid_owner, 3, "-weight", 2});

  build_left_heading();
  action_panel_place_ = panel_place(1, 0, tk::Obj::list({10, 10}));
  sd_card_panel_place_ = panel_place(2, 0, tk::Obj::list({0, 10}));
  config_panel_place_ = panel_place(3, 0, tk::Obj::list({0, 10}));

  build_right_heading();
  monitor_panel_place_ = panel_place(1, 1, tk::Obj::list({10, 10}));
  task_panel_place_ = panel_place(2, 1, tk::Obj::list({0, 10}));
  log_panel_ = std::make_unique<LogPanel>(*main_container_);
  log_panel_->grid(
      {"-row", 3, "-column", 1, "-sticky", "nsew", "-padx", 10, "-pady", tk::Obj::list({0, 10})});
}

void App::build_left_heading() {
  left_heading_ = std::make_unique<tk::Frame>(*main_container_, tk::FrameOptions{});
  left_heading_->grid(
      {"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
  left_heading_text_ = std::make_unique<tk::Frame>(*left_heading_, tk::FrameOptions{});
  left_heading_text_->pack({"-side", "left"});
  lbl_subtitle_ = std::make_unique<tk::Label>(
      *left_heading_text_,
      tk::LabelOptions{
          .text = "Quorvel! - Smart Copy & Backup Tool -", .font = F_HEADER, .text_color = C_TEXT_DIM});
  lbl_subtitle_->pack({"-anchor", "w"});
  lbl_left_title_ = std::make_unique<tk::Label>(
      *left_heading_text_,
      tk::LabelOptions{.text = "來源與配置", .font = F_HEADER, .text_color = C_TEXT_SEC});
  lbl_left_title_->pack({"-anchor", "w"});
  // Opens the settings window once it exists; for now it does nothing.
  btn_settings_ =
      std::make_unique<tk::Button>(*left_heading_, tk::ButtonOptions{.text = "⚙",
                                                                     .width = 40,
                                                                     .height = 40,
                                                                     .fg_color = std::nullopt,
                                                                     .hover_color = std::string(C_BTN_GRAY),
                                                                     .text_color = C_TEXT_DIM,
                                                                     .font = {"SF Pro Display", 24},
                                                                     .command = [] {}});
  btn_settings_->pack({"-side", "left", "-padx", tk::Obj::list({5, 0})});
}

void App::build_right_heading() {
  right_heading_ = std::make_unique<tk::Frame>(*main_container_, tk::FrameOptions{});
  right_heading_->grid(
      {"-row", 0, "-column", 1, "-sticky", "nsew", "-padx", 10, "-pady", tk::Obj::list({10, 0})});
  // An empty first line, so that both headings line up.
  lbl_right_blank_ = std::make_unique<tk::Label>(
      *right_heading_, tk::LabelOptions{.text = "", .font = F_HEADER, .text_color = C_TEXT_DIM});
  lbl_right_blank_->pack({"-anchor", "w"});
  lbl_right_title_ = std::make_unique<tk::Label>(
      *right_heading_, tk::LabelOptions{.text = "任務與監控", .font = F_HEADER, .text_color = C_TEXT_SEC});
  lbl_right_title_->pack({"-anchor", "w"});
}

std::unique_ptr<tk::Frame> App::panel_place(int row, int column, const tk::Obj& pady) {
  auto place = std::make_unique<tk::Frame>(*main_container_, tk::FrameOptions{});
  place->grid({"-row", row, "-column", column, "-sticky", "nsew", "-padx", 10, "-pady", pady});
  return place;
}

void App::_log(const std::string& message, const std::string& level) { log_panel_->log(message, level); }

void App::post_to_ui(std::function<void()> call) { interp_.post(std::move(call)); }

void App::release_on_ui_thread(std::shared_ptr<void> object) { deferred_.defer(std::move(object)); }

void App::arm_poll() {
  if (poll_timer_) interp_.cancel_timer(*poll_timer_);
  poll_timer_ = interp_.after(config.UI_CONSTANTS.POLL_INTERVAL_QUEUE, [this] {
    poll_timer_.reset();
    _poll_queues();
  });
}

void App::arm_gc() {
  if (gc_timer_) interp_.cancel_timer(*gc_timer_);
  gc_timer_ = interp_.after(config.UI_CONSTANTS.POLL_INTERVAL_GC, [this] {
    gc_timer_.reset();
    _gc_collect();
  });
}

void App::_poll_queues() {
  RearmGuard rearm([this] {
    if (!closed_) arm_poll();
  });
  // One failing record must not cost the records behind it.
  while (auto record = logger.log_queue.get_nowait()) {
    try {
      _log(record->message, record->level);
    } catch (const std::exception& e) {
      // Not back onto the bus: a line the panel cannot show would come back
      // in the same drain, again and again.
      std::fprintf(stderr, "[ERROR] Log Record Error: %s\n", e.what());
    }
  }
  while (auto record = logger.task_queue.get_nowait()) {
    try {
      _handle_task(*record);
    } catch (const std::exception& e) {
      logger.error(std::string("Task Record Error: ") + e.what());
    }
  }
  while (auto record = logger.status_queue.get_nowait()) {
    if (record->type != "status") continue;
    try {
      lbl_status_->set_text("系統狀態: " + record->value);
    } catch (const std::exception& e) {
      logger.error(std::string("Status Record Error: ") + e.what());
    }
  }
  const double now = now_seconds();
  if ((now - last_ui_update_) * 1000.0 > config.UI_CONSTANTS.POLL_INTERVAL_UI) {
    last_ui_update_ = now;
    try {
      _update_monitor_ui();
    } catch (const std::exception& e) {
      logger.error(std::string("UI Update Error: ") + e.what());
    }
  }
}

void App::_gc_collect() {
  deferred_.release_all();
  tk::return_free_memory();
  if (!closed_) arm_gc();
}

void App::_on_close() {
  if (closed_) return;
  // The confirmation while a backup runs comes with the run control.
  const nlohmann::ordered_json data = nlohmann::ordered_json::object();
  try {
    SettingsManager::save_settings(data);
    logger.info("設定已儲存: " + data.dump());
  } catch (const std::exception& e) {
    try {
      logger.error(std::string("Save Settings Error: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
  }
  closed_ = true;
  if (poll_timer_) interp_.cancel_timer(*poll_timer_);
  if (gc_timer_) interp_.cancel_timer(*gc_timer_);
  poll_timer_.reset();
  gc_timer_.reset();
  try {
    interp_.call({"destroy", "."});
  } catch (const tk::TclError& e) {
    std::fprintf(stderr, "[ERROR] The window could not be destroyed: %s\n", e.what());
  }
}

std::string App::status_text() { return lbl_status_->text(); }

void App::_handle_task(const TaskRecord&) {}

void App::_update_monitor_ui() {}

}  // namespace quorvel
