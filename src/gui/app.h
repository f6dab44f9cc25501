#pragma once
// The main window: layout, status bar, log panel, and the timers of the UI
// loop that bring the event bus's records onto the UI thread.
//
// Constructed, used and destroyed on the UI thread, after the configuration
// and before the event loop runs. Only post_to_ui and release_on_ui_thread
// may be called from other threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/panels/log_panel.h"
#include "tk/deferred_release.h"
#include "tk/interp.h"
#include "tk/widgets/button.h"
#include "tk/widgets/frame.h"
#include "tk/widgets/label.h"
#include "utils/logger.h"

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
  // Any thread: runs `call` on the UI thread (the zero-delay timer).
  void post_to_ui(std::function<void()> call);
  // Any thread: the object is destroyed on the UI thread at the next
  // housekeeping tick.
  void release_on_ui_thread(std::shared_ptr<void> object);

  // The queue poll: drains the log, task and status queues, then the
  // throttled monitor refresh; re-arms itself in every case.
  void _poll_queues();
  // The housekeeping tick: releases deferred objects, returns free memory.
  void _gc_collect();
  // The close button: saves the settings, then destroys the window.
  void _on_close();

  // The status bar's text.
  std::string status_text();
  LogPanel& log_panel() { return *log_panel_; }

 protected:
  // Hooks for the task rows and the overall monitor; no-ops until those
  // panels exist.
  virtual void _handle_task(const TaskRecord& record);
  virtual void _update_monitor_ui();

 private:
  void build_layout();
  void build_left_heading();
  void build_right_heading();
  // Frames that hold the places of the panels added later, so the grid's
  // rows keep their roles.
  std::unique_ptr<tk::Frame> panel_place(int row, int column, const tk::Obj& pady);
  void arm_poll();
  void arm_gc();

  tk::Interp& interp_;
  std::optional<tk::Command> tkdnd_unquote_;
  std::unique_ptr<tk::RootWidget> root_;

  std::unique_ptr<tk::Frame> main_container_;
  std::unique_ptr<tk::Frame> left_heading_;
  std::unique_ptr<tk::Frame> left_heading_text_;
  std::unique_ptr<tk::Label> lbl_subtitle_;
  std::unique_ptr<tk::Label> lbl_left_title_;
  std::unique_ptr<tk::Button> btn_settings_;
  std::unique_ptr<tk::Frame> right_heading_;
  std::unique_ptr<tk::Label> lbl_right_blank_;
  std::unique_ptr<tk::Label> lbl_right_title_;
  std::unique_ptr<tk::Frame> status_bar_;
  std::unique_ptr<tk::Label> lbl_status_;
  std::unique_ptr<LogPanel> log_panel_;

  // Empty places for the panels of later work.
  std::unique_ptr<tk::Frame> action_panel_place_;   // ActionPanel: row 1, column 0
  std::unique_ptr<tk::Frame> sd_card_panel_place_;  // SDCardPanel: row 2, column 0
  std::unique_ptr<tk::Frame> config_panel_place_;   // ConfigPanel: row 3, column 0
  std::unique_ptr<tk::Frame> monitor_panel_place_;  // MonitorPanel: row 1, column 1
  std::unique_ptr<tk::Frame> task_panel_place_;     // TaskPanel: row 2, column 1

  double last_ui_update_ = 0;  // seconds; 0 so that the first poll refreshes
  std::optional<tk::TimerId> poll_timer_;
  std::optional<tk::TimerId> gc_timer_;
  tk::DeferredReleases deferred_;
  tk::Command show_about_;
  tk::Command close_command_;
  bool closed_ = false;
};

}  // namespace quorvel
