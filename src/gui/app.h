#pragma once
// The main window: layout, status bar, the panels, and the timers of the UI
// loop that bring the log bus's lines and what the run tells onto the UI
// thread. It owns the one backup controller and runs the backup from its
// panels: start, stop, eject, the card list and the task rows.
//
// Constructed, used and destroyed on the UI thread, after the configuration
// and before the event loop runs. Only post_to_ui, release_on_ui_thread and
// run_events may be called from other threads. Card scans, ejects, connection checks
// and the stop run on short-lived background threads that never touch a
// widget; the destructor waits for them, and for the backup run.
//
// The operations are spread over files by concern: app.cpp (window, queue
// poll, close), app_tasks.cpp (task rows and monitor), app_run_control.cpp
// (start, stop, eject all, browse, connection check), app_cards.cpp (card
// list, refresh, single eject), app_windows.cpp (the settings and About
// windows).

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/backup_controller.h"
#include "gui/about_window.h"
#include "gui/background_jobs.h"
#include "gui/panels/action_panel.h"
#include "gui/panels/config_panel.h"
#include "gui/panels/log_panel.h"
#include "gui/panels/monitor_panel.h"
#include "gui/panels/sd_card_panel.h"
#include "gui/panels/task_panel.h"
#include "gui/run_record.h"
#include "gui/settings_window.h"
#include "gui/widgets/task_widget.h"
#include "tk/deferred_release.h"
#include "tk/interp.h"
#include "tk/widgets/button.h"
#include "tk/widgets/entry.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "utils/logger.h"
#include "utils/sd_card.h"

namespace quorvel {

class App {
 public:
  explicit App(tk::Interp& interp);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the window is destroyed.
  void run();

  // Writes a line straight into the log panel (not through the bus, not on
  // the console).
  void _log(const std::string& message, const std::string& level = "INFO");
  // What the current run (or, before the first, none) tells the window,
  // taken by the queue poll.
  RunEvents& run_events() { return runs_events_.back(); }
  // Any thread: runs `call` on the UI thread (the zero-delay timer).
  void post_to_ui(std::function<void()> call);
  // Any thread: the object is destroyed on the UI thread at the next
  // housekeeping tick.
  void release_on_ui_thread(std::shared_ptr<void> object);

  // ---- UI loop (app.cpp)

  // The queue poll: takes log lines off the bus and the run's records off
  // its queue and hands them to the panels, then the throttled monitor refresh; re-arms
  // itself in every case. A backlog is worked off under a time budget per
  // tick, the rest carried to the next tick, which then comes sooner.
  void _poll_queues();
  // The housekeeping tick: releases deferred objects, returns free memory.
  void _gc_collect();
  // The close button: the confirmation while a backup runs, the settings
  // save, then the window is destroyed.
  void _on_close();

  // ---- Task rows and overall monitor (app_tasks.cpp)

  // One record of the run: a listed row is built, progress, a guard reading
  // and a row's end go to the row of that id (unknown ids are dropped); the
  // run's phase and end set the status bar, and its end leaves the running
  // state.
  virtual void _handle_run_record(const RunRecord& record);
  // The summed speed of the active rows and the overall fraction.
  virtual void _update_monitor_ui();
  // Removes every task row (a new run starts).
  void _clear_tasks();

  // ---- Run control (app_run_control.cpp)

  // Start: checks the working and NAS folders (trimmed, "~" expanded; a
  // missing working folder offered to be made; each fault its own dialog and
  // log line), that neither lies on a listed card, and with DNG on that the
  // converter can run; then starts a run and enters the running state.
  void _on_start();
  // Stop: the active rows show the user stop at once; the controller is
  // stopped on a background thread.
  void _on_stop();
  // Eject all: refused while a backup runs; otherwise _batch_eject.
  void _on_eject_all();
  // Scans and ejects every card off the UI thread, then rescans.
  void _batch_eject();
  void _browse_work();
  void _browse_nas();
  // The working folder's connection text, looked up off the UI thread.
  void _update_hardware_spec();

  // ---- Card list (app_cards.cpp)

  // The card auto-refresh timer: a scan on a background thread unless a
  // backup runs or a scan is under way; re-arms itself.
  void _auto_refresh_sd();
  // One card scan on the calling thread (never the UI thread in the window's
  // own use); false when another scan was under way. Posts the render.
  bool _scan_sd();
  // Renders a scan's cards and removes finished rows whose card is gone.
  void _render_sd(const std::vector<SDCard>& cards);
  // A card row's eject button: ejects off the UI thread, then rescans.
  void _eject_one(const std::string& mount_point);

  // ---- Settings and About windows (app_windows.cpp)

  // "⚙": the settings window, or the open one brought to the front.
  void _open_settings();
  // The About item of the macOS application menu, and the "ⓘ" button at the
  // top right where there is no such menu: the About window, or the open one
  // to the front.
  void _show_about();

  // ---- The run's report (app_report.cpp)

  // "開啟報告": opens the latest run's report page in the default browser.
  void _open_report();

  // ---- Views for tests and benchmarks

  std::string status_text();
  const std::string& status_label_path() const { return lbl_status_->path(); }
  LogPanel& log_panel() { return *log_panel_; }
  ActionPanel& action_panel() { return *action_panel_; }
  ConfigPanel& config_panel() { return *config_panel_; }
  SDCardPanel& sd_card_panel() { return *sd_card_panel_; }
  MonitorPanel& monitor_panel() { return *monitor_panel_; }
  TaskPanel& task_panel() { return *task_panel_; }
  tk::Button& btn_settings() { return *btn_settings_; }
  tk::Button& btn_report() { return *btn_report_; }
  // Whether the status bar shows "開啟報告", and the page it opens.
  bool report_button_shown() const { return !report_page_.empty(); }
  const std::string& report_page() const { return report_page_; }
  // Null where the application menu has the About item (macOS).
  tk::Button* btn_about() { return btn_about_.get(); }
  // The windows opened last; null before the first opening.
  SettingsWindow* settings_window() { return settings_window_.get(); }
  AboutWindow* about_window() { return about_window_.get(); }
  const std::map<std::string, std::unique_ptr<TaskWidget>>& task_widgets() const { return task_widgets_; }
  BackupController& controller() { return controller_; }
  bool is_scanning() const { return is_scanning_.load(); }
  // Whether the action buttons show a run (Start disabled, Stop enabled).
  bool in_running_state() const { return running_state_; }
  // Waits until the window's background threads have ended; true if so.
  bool wait_for_background_work(std::chrono::milliseconds limit) { return jobs_.wait_idle(limit); }
  // Test seam: what the closed window does when a run or a background job
  // of its own still waits, a few seconds after the close, on a card or
  // disk that stopped answering (by default the process ends at once). When
  // it returns, the window waits for them after all.
  void set_end_when_stuck(std::function<void()> end) { end_when_stuck_ = std::move(end); }

  struct PollStats {
    double longest_tick_ms = 0;      // wall-clock
    double longest_tick_cpu_ms = 0;  // the UI thread's processor time
    // Of the longest tick: the time the UI thread waited for a core (Linux;
    // 0 where the system does not tell).
    double longest_tick_run_wait_ms = 0;
    long ticks = 0;
    // Ticks by wall-clock length in steps of kStepMs; the last step holds
    // every longer one.
    static constexpr double kStepMs = 0.25;
    std::array<long, 4001> lengths{};
    // The length that `share` (0..1) of the ticks do not exceed, to a step.
    double percentile_ms(double share) const;
  };
  const PollStats& poll_stats() const { return poll_stats_; }
  void reset_poll_stats() { poll_stats_ = {}; }

  // A tick's budget for the records it takes off the bus, in the UI
  // thread's own processor time.
  static constexpr std::chrono::microseconds kTickBudget{4000};
  static constexpr std::chrono::microseconds kLogBudget{2500};
  // A tick's wall-clock budget: past it, after at least one record, the
  // rest waits for the next tick, so that the window draws and answers in
  // between even while the cores are taken.
  static constexpr std::chrono::microseconds kTickWallBudget{12000};
  // Test seam: another wall-clock budget (zero: one record per tick).
  void set_tick_wall_budget(std::chrono::microseconds budget) { tick_wall_budget_ = budget; }
  // The next tick after one that left records behind: soon after one that
  // ran out of wall-clock time (its thread mostly waited, the records cost
  // little), later after one that spent its processor budget.
  static constexpr int kBacklogIntervalMs = 10;
  static constexpr int kWaitedBacklogIntervalMs = 1;
  // Room kept above the window for its title bar when fitting it to the screen.
  static constexpr int kTitleBarAllowance = 32;


 private:
  // app.cpp
  void set_initial_size();
  void build_layout();
  void build_left_heading();
  void build_right_heading();
  void build_about_button();
  void build_panels();
  void arm_poll(int ms);
  void arm_gc();
  std::unique_ptr<tk::Button> heading_button(tk::Widget& parent, const std::string& symbol,
                                             std::function<void()> command);
  bool drain_log_queue();
  // Handles records until the UI thread's processor time reaches
  // `cpu_deadline_ms` or the clock `wall_deadline` (at least one); true when
  // some are left.
  bool drain_run_records(double cpu_deadline_ms, std::chrono::steady_clock::time_point wall_deadline);
  void end_row(TaskWidget& row, RunEvents::RowEnd end);
  // The card of a row whose card was pulled leaves the card list.
  void drop_pulled_card(const std::string& row_id);
  void record_tick(std::chrono::steady_clock::time_point started, double started_cpu_ms,
                   double started_run_wait_ms);
  // app_report.cpp: the button shows while the latest run's report exists.
  void build_report_button();
  void show_report_button();
  void hide_report_button();
  // app_run_control.cpp
  bool confirm_close_during_run();
  void warn_path(const std::string& text);
  // app_start_checks.cpp: each refusal shows its dialog and logs one line.
  void refuse_start(const std::string& title, const std::string& text);
  std::string typed_into(tk::Entry& entry);
  bool offer_to_create(const std::string& folder);
  std::optional<std::string> checked_working_folder();
  std::optional<std::string> checked_nas_folder();
  bool folders_off_cards(const std::string& work, const std::string& nas);
  bool dng_converter_ready();
  bool placement_usable(const RunSettings& settings);
  // The folders no scan may take for a card (UI thread), and their copy for
  // the scan threads.
  void note_backup_folders();
  std::vector<std::string> backup_folders() const;
  std::optional<std::string> choose_folder(const std::string& title, const std::string& current);
  // app_cards.cpp
  void arm_auto_refresh(int ms);
  void arm_rescan(int ms);
  void rescan_now();

  // Any thread: runs `call` on the UI thread while the window exists.
  void post_if_alive(std::function<void()> call);
  // UI thread: a one-shot timer that does nothing once the window is gone.
  void after_if_alive(int ms, std::function<void()> call);
  // UI thread: `job` on a background thread; its failure is logged.
  void run_in_background(std::function<void()> job);

  // Lines per tick that fit the log budget, learnt from the UI thread's own
  // processor time in the ticks before: a wait for the display server or
  // for a core is no cost of more lines, and counting it shrank the batches
  // until the log fell behind the run.
  struct LogPace {
    double us_per_line = 20;
    size_t lines_for(std::chrono::microseconds budget) const;
    void record(size_t lines, double cpu_us);
  };

  tk::Interp& interp_;
  // Expires with the window: posted calls and timers check it.
  std::shared_ptr<char> lifeline_ = std::make_shared<char>();
  std::function<void()> end_when_stuck_;
  std::optional<tk::Command> tkdnd_unquote_;
  std::unique_ptr<tk::RootWidget> root_;

  // Declared before the controller: they outlive the run the controller
  // waits for. Each accepted start tells through events of its own, kept for
  // the window's life (a stop thread may still tell the run it stopped); the
  // last are the current run's, the first stand for no run.
  SafeQueue<RunRecord> run_records_;
  std::deque<QueuedRunEvents> runs_events_;  // a deque: growing moves none of them
  BackupController controller_;

  std::unique_ptr<tk::Frame> main_container_;
  std::unique_ptr<tk::Frame> left_heading_;
  std::unique_ptr<tk::Frame> left_heading_text_;
  std::unique_ptr<tk::Label> lbl_subtitle_;
  std::unique_ptr<tk::Label> lbl_left_title_;
  std::unique_ptr<tk::Button> btn_settings_;
  std::unique_ptr<tk::Button> btn_about_;
  std::unique_ptr<tk::Frame> right_heading_;
  std::unique_ptr<tk::Label> lbl_right_blank_;
  std::unique_ptr<tk::Label> lbl_right_title_;
  std::unique_ptr<tk::Frame> status_bar_;
  std::unique_ptr<tk::Label> lbl_status_;
  std::unique_ptr<tk::Button> btn_report_;
  std::string report_page_;  // empty while the button is hidden
  std::unique_ptr<ActionPanel> action_panel_;
  std::unique_ptr<SDCardPanel> sd_card_panel_;
  std::unique_ptr<ConfigPanel> config_panel_;
  std::unique_ptr<MonitorPanel> monitor_panel_;
  std::unique_ptr<TaskPanel> task_panel_;
  std::unique_ptr<LogPanel> log_panel_;
  std::unique_ptr<SettingsWindow> settings_window_;
  std::unique_ptr<AboutWindow> about_window_;

  // Task rows of the current run by task id; a row registered again under
  // the same id leaves the earlier one on screen, kept here until the next
  // start.
  std::map<std::string, std::unique_ptr<TaskWidget>> task_widgets_;
  std::vector<std::unique_ptr<TaskWidget>> replaced_rows_;
  // Run records taken off the queue but not yet handled (a backlog).
  std::deque<RunRecord> pending_records_;
  LogPace log_pace_;
  PollStats poll_stats_;
  std::chrono::microseconds tick_wall_budget_ = kTickWallBudget;

  bool running_state_ = false;
  bool close_dialog_open_ = false;
  // Card scans: at most one at a time (test-and-set); last_cards_ is only
  // touched by the scan that holds is_scanning_.
  std::atomic<bool> is_scanning_{false};
  std::set<std::string> last_cards_;
  // The cards of the latest render (UI thread).
  std::vector<SDCard> shown_cards_;
  // The working, NAS and default working folders as the scans see them.
  mutable std::mutex backup_folders_mutex_;
  std::vector<std::string> backup_folders_;  // guarded by backup_folders_mutex_
  std::atomic<bool> ejecting_all_{false};
  // The latest connection check; older answers are not shown (UI thread).
  uint64_t connection_request_ = 0;

  double last_ui_update_ = 0;  // seconds; 0 so that the first poll refreshes
  std::optional<tk::TimerId> poll_timer_;
  std::optional<tk::TimerId> gc_timer_;
  tk::DeferredReleases deferred_;
  tk::Command show_about_;
  tk::Command close_command_;
  bool closed_ = false;

  // Last: destroyed first, so the background threads end before anything
  // they use goes away.
  BackgroundJobs jobs_;
};

}  // namespace quorvel
