#pragma once
// One backup from the Start button to the run's end: scans the
// cards, groups them by backup date, copies the groups in parallel (the cards
// of a group in parallel too), then re-sorts photos by EXIF date, converts
// RAW files to DNG, copies each group's output on to the NAS folder and
// ejects the cards as configured. What it does (rows, progress, phases, its
// end) it tells the RunEvents handed to start_backup; log lines go to the
// bus.
//
// The main window owns one controller for the program's lifetime and calls
// start_backup and stop_backup from its own thread or a stop thread;
// is_running may be read from any thread. The run itself goes on on a thread
// of the controller's that the destructor waits for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/backup_run.h"
#include "core/card_manifests.h"
#include "report/run_report.h"
#include "report/report_html.h"
#include "utils/sd_card.h"

namespace quorvel {

class Copier;

// What one card holds for this run: the photo and video paths and their
// byte sums.
struct CardScanRecord {
  std::vector<std::string> photos;
  std::vector<std::string> videos;
  int64_t p_size = 0;
  int64_t v_size = 0;
  std::vector<std::string> unreadable_folders;  // folders of the card that could not be listed
  std::vector<std::string> left_on_card;        // what of the camera files stays on the card, and why
};

class BackupController {
 public:
  // The state of one accepted start, shared by the run's threads.
  using Run = BackupRun;

  BackupController() = default;
  // Waits for the run thread, if any.
  ~BackupController();
  BackupController(const BackupController&) = delete;
  BackupController& operator=(const BackupController&) = delete;

  // Starts a run with `settings` on its own thread and returns at once:
  // whether the run was accepted. Refused (one WARNING line) while a run, or
  // a stopped run that is still draining, goes on. `events` hears of the
  // accepted run until its run_ended, and must outlive the run.
  bool start_backup(RunSettings settings, RunEvents& events);
  // Sets the stop signal, kills the running transfers and tells the run's
  // events that it is stopping.
  // Returns once the transfers are killed; the run then drains by itself.
  void stop_backup();
  // The quick part of a stop, for the window to know at once whether the
  // run takes it: false when the run's end is already decided (nothing is
  // stopped then). stop_backup() must follow a true answer.
  bool claim_stop();
  // True from an accepted start until the run ends or a stop is requested.
  bool is_running() const { return is_running_.load(); }
  // The current run's stop signal (a fresh, clear one before the first run).
  std::shared_ptr<std::atomic<bool>> stop_event() const;
  // The report of the latest run, once it is written: the HTML page's path.
  // Absent from each accepted start until then, and when it could not be
  // written. Any thread.
  std::optional<std::string> last_report() const;
  // Blocks until the current run thread, if any, has ended (tests, exit).
  void wait_for_run();
  // The same for at most `limit`; false when the run thread has not ended.
  bool wait_for_run_for(std::chrono::milliseconds limit);
  // Test seam: runs on each transfer object of a date group right after it
  // is made, before anything is copied: the cards' ("Backup {date}") and the
  // NAS stage's ("NAS {date}").
  void set_copier_hook(std::function<void(Copier&)> hook);
  // Test seam: makes the thumbnails of each run's report (make_thumbnail
  // when unset). Called on the run thread while the report is written.
  void set_report_thumbnails(ThumbnailMaker thumbnails);

  // The stages of a run, public for tests; each runs on the thread named in
  // its comment and tells the run's events.

  // Run thread: the whole run.
  void _run_backup_logic(const std::shared_ptr<Run>& run);
  // Cards grouped by backup date (today for a card without one), groups in
  // the order their dates first occur, cards in scan order.
  static std::vector<std::pair<std::string, std::vector<SDCard>>> _group_by_date(const std::vector<SDCard>& cards);
  // Date-group thread: one date group; false when it failed or was stopped.
  bool _process_date_group(Run& run, const std::string& backup_date_str, const std::vector<SDCard>& cards);

  // One date group while it runs.
  struct DateGroup {
    std::string date;
    std::vector<SDCard> cards;
    std::vector<std::string> mount_points;
    std::vector<std::string> sn_list;
    std::map<std::string, std::string> serial_folder;  // mount point -> folder name
    std::string raw_dir;
    std::string video_dir;
    std::map<std::string, CardScanRecord> tasks_data;  // mount point -> scan
    std::vector<std::string> registered;                // task ids with a row
    bool copy_started = false;
    CardManifests manifests;
  };
  void _scan_and_classify(Run& run, DateGroup& group);
  // False when the group did not fit on its target and copied nothing.
  bool _copy_all_cards(Run& run, DateGroup& group);
  // Card-pool thread: one card's photos then videos.
  void process_card(Run& run, DateGroup& group, Copier& copier, const std::string& mount_point);
  void _run_dng_conversion(Run& run, const DateGroup& group);
  // The group's output copied on from the working folder to the NAS folder.
  void _run_nas_stage(Run& run, DateGroup& group);
  // One checksum manifest per card of the group that verified copies.
  void write_manifests(Run& run, DateGroup& group);
  // Ejects the run's cards that are still the ones its scan found.
  void _unmount_cards(const Run& run, const std::vector<std::string>& mount_points);

 private:
  std::shared_ptr<Run> current_run() const;
  // Ends a card's task after an I/O or system error: pulled, or failed.
  void end_card_after_io_error(Run& run, const std::string& task_id, const std::string& mount_point);
  // Run thread, at the run's end: the report written into the working folder.
  void report_run(Run& run, RunReport::Result result);
  std::function<void(Copier&)> copier_hook();
  ThumbnailMaker report_thumbnails();
  bool run_thread_active() const { return run_thread_active_.load(); }

  std::atomic<bool> is_running_{false};
  std::atomic<bool> run_thread_active_{false};  // true while a run thread has not ended
  std::mutex ended_mutex_;                       // with ended_cv_: run_thread_active_ cleared
  std::condition_variable ended_cv_;
  mutable std::mutex run_mutex_;                // guards run_, run_thread_ and last_report_
  std::shared_ptr<Run> run_;
  std::thread run_thread_;
  std::optional<std::string> last_report_;
  std::mutex hook_mutex_;  // guards copier_hook_ and report_thumbnails_
  std::function<void(Copier&)> copier_hook_;
  ThumbnailMaker report_thumbnails_;
};

}  // namespace quorvel
