#include "gui/app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/settings_manager.h"
#include "gui/chinese_font.h"
#include "gui/dialog_texts.h"
#include "gui/window_icon.h"
#include "gui/window_size.h"
#include "gui/work_area.h"
#include "tk/theme.h"
#include "tk/tkdnd.h"
#include "utils/thread_time.h"

namespace quorvel {

namespace {

// How long the closed window waits for its run and background jobs before it
// takes them for held by a card that stopped answering.
constexpr std::chrono::seconds kCloseWait{5};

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
  runs_events_.emplace_back(run_records_, 0);
  // 1. The window and drag and drop.
  root_ = std::make_unique<tk::RootWidget>(interp_, C_BG);
  tkdnd_unquote_ = tk::load_tkdnd(interp_);
  use_chinese_dialog_texts(interp_);
  // 2-3. Title, size, background, minimum size.
  interp_.call({"wm", "title", ".", "Quorvel! V" + config.VERSION.get() + " - 智慧備份工具"});
  set_initial_size();
  interp_.call(
      {"wm", "minsize", ".", config.UI_CONSTANTS.WINDOW_MIN_WIDTH, config.UI_CONSTANTS.WINDOW_MIN_HEIGHT});
  // 4. Icon.
  set_window_icon(interp_);
  // 5-9. The controller is a member; layout, status bar, headings, panels.
  build_layout();
  // Boxes instead of texts, and no word why: say which package draws them.
  run_in_background([] {
    if (!has_chinese_font()) logger.warning(missing_chinese_font_advice());
  });
  note_backup_folders();  // for scans a test starts before the first timer
  // 10-11. Timers.
  arm_poll(config.UI_CONSTANTS.POLL_INTERVAL_QUEUE);
  arm_gc();
  arm_auto_refresh(config.UI_CONSTANTS.POLL_INTERVAL_SD_ACTIVE);
  if (!config.DEFAULT_WORKING_FOLDER.get().empty()) after_if_alive(1000, [this] { _update_hardware_spec(); });
  last_ui_update_ = 0;
  // 12. The About item of the macOS application menu and the close button.
  show_about_ = interp_.create_named_command("::tk::mac::ShowAbout", [this](const tk::Args&) {
    _show_about();
    return std::string();
  });
  close_command_ = interp_.create_command("on_close", [this](const tk::Args&) {
    _on_close();
    return std::string();
  });
  interp_.call({"wm", "protocol", ".", "WM_DELETE_WINDOW", close_command_.name()});
}

App::~App() {
  lifeline_.reset();  // posted calls and timers of the window do nothing from here on
  if (poll_timer_) interp_.cancel_timer(*poll_timer_);
  if (gc_timer_) interp_.cancel_timer(*gc_timer_);
  // A run stopped by the close ends within about two seconds whatever a card
  // does, and a card scan or an eject within moments; one that still waits
  // is held by a read in the kernel that no signal ends (a reader that
  // stopped answering). The window is gone and the settings are saved: the
  // process ends rather than wait. Nothing it leaves passes for a copy: a
  // copy takes its name only once verified, and the next run clears a
  // stopped run's staging folder.
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  const bool run_ended = controller_.wait_for_run_for(kCloseWait);
  const auto left = std::max(std::chrono::steady_clock::duration::zero(), deadline - std::chrono::steady_clock::now());
  const bool jobs_ended = jobs_.wait_idle(std::chrono::duration_cast<std::chrono::milliseconds>(left));
  if (!run_ended || !jobs_ended) {
    if (end_when_stuck_) {
      end_when_stuck_();
    } else {
      logger.warning("讀取卡片或磁碟沒有回應，程式直接結束");
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  jobs_.wait_idle(std::chrono::hours(24));
  controller_.wait_for_run();
  deferred_.release_all();
}

void App::set_initial_size() {
  const auto& ui = config.UI_CONSTANTS;
  const WindowSize wanted = parse_window_size(ui.WINDOW_DEFAULT_SIZE).value_or(WindowSize{1000, 1100});
  // A title bar sits above the window on top of the usable area.
  WindowSize usable = usable_screen_area(interp_);
  if (usable.height > 0) usable.height = std::max(1, usable.height - kTitleBarAllowance);
  const WindowSize size = initial_window_size(wanted, {ui.WINDOW_MIN_WIDTH, ui.WINDOW_MIN_HEIGHT}, usable);
  interp_.call({"wm", "geometry", ".", std::to_string(size.width) + "x" + std::to_string(size.height)});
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
  build_report_button();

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
  build_right_heading();
  build_panels();
}

void App::build_panels() {
  auto cell = [](int row, int column, int above, int below) {
    std::vector<tk::Obj> options{"-row", row, "-column", column, "-sticky", "nsew", "-padx", 10};
    options.insert(options.end(), {"-pady", tk::Obj::list({above, below})});
    return options;
  };
  action_panel_ = std::make_unique<ActionPanel>(
      *main_container_, [this] { _on_start(); }, [this] { _on_stop(); }, [this] { _on_eject_all(); });
  action_panel_->grid(cell(1, 0, 10, 10));
  sd_card_panel_ = std::make_unique<SDCardPanel>(
      *main_container_, [this](const std::string& mount_point) { _eject_one(mount_point); });
  sd_card_panel_->grid(cell(2, 0, 0, 10));
  config_panel_ = std::make_unique<ConfigPanel>(
      *main_container_, config.DEFAULT_WORKING_FOLDER.get(), [this] { _browse_work(); },
      [this] { _browse_nas(); }, [this] { _update_hardware_spec(); });
  config_panel_->set_note_callback([this](const std::string& note) { _log(note, "WARNING"); });
  config_panel_->grid(cell(3, 0, 0, 10));

  monitor_panel_ = std::make_unique<MonitorPanel>(*main_container_);
  monitor_panel_->grid(cell(1, 1, 10, 10));
  task_panel_ = std::make_unique<TaskPanel>(*main_container_);
  task_panel_->grid(cell(2, 1, 0, 10));
  log_panel_ = std::make_unique<LogPanel>(*main_container_);
  log_panel_->grid(cell(3, 1, 0, 10));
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
  btn_settings_ = heading_button(*left_heading_, "⚙", [this] { _open_settings(); });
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
  build_about_button();
}

void App::_log(const std::string& message, const std::string& level) { log_panel_->log(message, level); }

void App::post_to_ui(std::function<void()> call) { interp_.post(std::move(call)); }

void App::post_if_alive(std::function<void()> call) {
  interp_.post([alive = std::weak_ptr<char>(lifeline_), call = std::move(call)] {
    if (alive.lock()) call();
  });
}

void App::after_if_alive(int ms, std::function<void()> call) {
  interp_.after(ms, [alive = std::weak_ptr<char>(lifeline_), call = std::move(call)] {
    if (alive.lock()) call();
  });
}

void App::run_in_background(std::function<void()> job) {
  jobs_.start(std::move(job), [](const std::string& e) { logger.error("Background Task Error: " + e); });
}

void App::release_on_ui_thread(std::shared_ptr<void> object) { deferred_.defer(std::move(object)); }

void App::arm_poll(int ms) {
  if (poll_timer_) interp_.cancel_timer(*poll_timer_);
  poll_timer_ = interp_.after(ms, [this] {
    poll_timer_.reset();
    _poll_queues();
  });
}

// A symbol button of the headings (⚙, ⓘ): no fill until the pointer is on it.
std::unique_ptr<tk::Button> App::heading_button(tk::Widget& parent, const std::string& symbol,
                                                std::function<void()> command) {
  return std::make_unique<tk::Button>(parent, tk::ButtonOptions{.text = symbol,
                                                                .width = 40,
                                                                .height = 40,
                                                                .fg_color = std::nullopt,
                                                                .hover_color = std::string(C_BTN_GRAY),
                                                                .text_color = C_TEXT_DIM,
                                                                .font = {"SF Pro Display", 24},
                                                                .command = std::move(command)});
}

void App::arm_gc() {
  if (gc_timer_) interp_.cancel_timer(*gc_timer_);
  gc_timer_ = interp_.after(config.UI_CONSTANTS.POLL_INTERVAL_GC, [this] {
    gc_timer_.reset();
    _gc_collect();
  });
}

void App::_poll_queues() {
  const auto started = std::chrono::steady_clock::now();
  const double started_cpu_ms = thread_cpu_ms();
  const double started_run_wait_ms = thread_run_wait_ms();
  const auto wall_deadline = started + tick_wall_budget_;
  bool backlog = false;
  RearmGuard rearm([this, &backlog, wall_deadline] {
    if (closed_) return;
    if (!backlog)
      arm_poll(config.UI_CONSTANTS.POLL_INTERVAL_QUEUE);
    else
      arm_poll(std::chrono::steady_clock::now() >= wall_deadline ? kWaitedBacklogIntervalMs : kBacklogIntervalMs);
  });
  // Logs first, then what the run told, under the tick's budget; the run's
  // records keep their order, so its end never shows before its rows have
  // settled. The budget counts the UI thread's own work: under a busy
  // display server or with the cores taken by the copies, a budget of
  // wall-clock time alone was spent before the first record and left one
  // record per tick, the rest to ticks that came every 10 ms and did the
  // same. The wall-clock bound only keeps a tick whose thread waits from
  // holding the window.
  backlog = drain_log_queue();
  const double budget_ms = std::chrono::duration<double, std::milli>(kTickBudget).count();
  backlog = drain_run_records(started_cpu_ms + budget_ms, wall_deadline) || backlog;
  const double now = now_seconds();
  if ((now - last_ui_update_) * 1000.0 > config.UI_CONSTANTS.POLL_INTERVAL_UI) {
    last_ui_update_ = now;
    try {
      _update_monitor_ui();
    } catch (const std::exception& e) {
      logger.error(std::string("UI Update Error: ") + e.what());
    }
  }
  record_tick(started, started_cpu_ms, started_run_wait_ms);
}

size_t App::LogPace::lines_for(std::chrono::microseconds budget) const {
  const double lines = static_cast<double>(budget.count()) / std::max(us_per_line, 0.1);
  // The upper bound keeps one tick's text edit small even when earlier ones
  // were cheap: the widget's own cost per edit is uneven, and each line
  // costs it more again later (its layout and height).
  return static_cast<size_t>(std::clamp(lines, 16.0, 200.0));
}

void App::LogPace::record(size_t lines, double cpu_us) {
  // Small batches are mostly the fixed cost of one insert and one scroll.
  if (lines < 16) return;
  const double measured = cpu_us / static_cast<double>(lines);
  us_per_line = 0.5 * us_per_line + 0.5 * measured;
}

bool App::drain_log_queue() {
  // A tick takes as many lines as its budget has room for, judged by what
  // the lines of earlier ticks cost; very long lines count by their bytes.
  constexpr size_t kMaxBytesPerTick = 128 * 1024;
  const size_t wanted = log_pace_.lines_for(kLogBudget);
  std::vector<LogRecord> batch;
  size_t bytes = 0;
  while (batch.size() < wanted && bytes < kMaxBytesPerTick) {
    auto record = logger.log_queue.get_nowait();
    if (!record) break;
    bytes += std::min(record->message.size(), LogPanel::kMaxShownBytes) + 16;
    batch.push_back(std::move(*record));
  }
  if (batch.empty()) return false;
  const double started_cpu_ms = thread_cpu_ms();
  try {
    log_panel_->log_batch(batch);
  } catch (const std::exception&) {
    // One line the panel cannot take must not cost the others.
    for (const LogRecord& record : batch) {
      try {
        log_panel_->log(record.message, record.level);
      } catch (const std::exception& e) {
        // Not back onto the bus: it would come back in the next drain.
        std::fprintf(stderr, "[ERROR] Log Record Error: %s\n", e.what());
      }
    }
  }
  log_pace_.record(batch.size(), (thread_cpu_ms() - started_cpu_ms) * 1000.0);
  return !logger.log_queue.empty();
}

bool App::drain_run_records(double cpu_deadline_ms, std::chrono::steady_clock::time_point wall_deadline) {
  // A stopped run's last records may come after the next run has started:
  // they would end the new run's running state.
  const uint64_t current = runs_events_.back().run();
  for (RunRecord& record : run_records_.take_up_to(SIZE_MAX)) {
    if (record.run == current) pending_records_.push_back(std::move(record));
  }
  if (pending_records_.empty()) return false;
  fold_progress(pending_records_);
  // At least one record per tick, however the logs used the budget.
  bool first = true;
  while (!pending_records_.empty() &&
         (first || (thread_cpu_ms() < cpu_deadline_ms && std::chrono::steady_clock::now() < wall_deadline))) {
    first = false;
    RunRecord record = std::move(pending_records_.front());
    pending_records_.pop_front();
    try {
      _handle_run_record(record);
    } catch (const std::exception& e) {
      logger.error(std::string("Run Record Error: ") + e.what());
    }
  }
  return !pending_records_.empty();
}

void App::record_tick(std::chrono::steady_clock::time_point started, double started_cpu_ms,
                      double started_run_wait_ms) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (ms > poll_stats_.longest_tick_ms) {
    poll_stats_.longest_tick_ms = ms;
    poll_stats_.longest_tick_run_wait_ms = thread_run_wait_ms() - started_run_wait_ms;
  }
  poll_stats_.longest_tick_cpu_ms =
      std::max(poll_stats_.longest_tick_cpu_ms, thread_cpu_ms() - started_cpu_ms);
  ++poll_stats_.ticks;
  const auto step = static_cast<size_t>(ms / PollStats::kStepMs);
  ++poll_stats_.lengths[std::min(step, poll_stats_.lengths.size() - 1)];
}

double App::PollStats::percentile_ms(double share) const {
  const double wanted = share * static_cast<double>(ticks);
  long seen = 0;
  for (size_t step = 0; step < lengths.size(); ++step) {
    seen += lengths[step];
    if (static_cast<double>(seen) >= wanted) return static_cast<double>(step + 1) * kStepMs;
  }
  return longest_tick_ms;
}

void App::_gc_collect() {
  deferred_.release_all();
  tk::return_free_memory();
  if (!closed_) arm_gc();
}

void App::_on_close() {
  if (closed_) return;
  if (!confirm_close_during_run()) return;
  const nlohmann::ordered_json data = nlohmann::ordered_json::object();
  try {
    // A save that wrote nothing has printed its own error line.
    if (SettingsManager::save_settings(data)) logger.info("設定已儲存: " + data.dump());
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

}  // namespace quorvel
