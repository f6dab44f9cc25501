#pragma once
// The state of one accepted start of a backup, shared by the run's threads:
// its inputs, its own stop signal, what failed, and the room date groups
// hold on their target file systems while they copy.
//
// Any thread; the members below say what guards what.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/exif_organizer.h"
#include "core/free_space.h"
#include "core/rsync_digest.h"
#include "core/run_events.h"
#include "core/run_settings.h"
#include "report/report_recorder.h"
#include "utils/card_fingerprint.h"

namespace quorvel {

// Which folder a path leads to: its file system and inode. A share that was
// unmounted leaves its empty mount folder behind under the same name, and
// that folder must never be taken for the share.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity& other) const = default;
  // Absent when `path` is not a folder that can be reached now.
  static std::optional<FolderIdentity> of(const std::string& path);
};

struct BackupRun {
  // Taken once at the start; no stage of the run reads the configuration.
  RunSettings settings;
  // Who hears of the run's rows, phases and end. Outlives the run.
  RunEvents* events = &no_events_;
  std::optional<FolderIdentity> working_identity;  // the working folder as the run's start found it
  std::optional<FolderIdentity> nas_identity;  // the NAS folder as the run's start found it
  std::string manifest_stamp;  // the run's start, naming its checksum manifests
  // Each card as the scan found it, by mount point: written before the date
  // groups start, read-only afterwards.
  std::map<std::string, CardFingerprint> card_fingerprints;
  // What the run's rsync prints of the files it copies: written by the
  // run's start, before any copy.
  RsyncDigests rsync_digests;
  // What the run's report will tell, gathered as the run goes (any thread).
  ReportRecorder report;
  // Each run has its own stop signal, so a stopped run still draining never
  // takes a later run's signal for its own.
  std::shared_ptr<std::atomic<bool>> stop_event = std::make_shared<std::atomic<bool>>(false);

  bool stopped() const { return stop_event->load(); }
  // Whether the working folder is no longer the one the run's start found
  // (its disk dropped off and left the empty mount folder, or it is gone):
  // nothing more may be written there. The first time, logs the ERROR and
  // records the failure. Any thread.
  bool working_folder_lost();
  // The stop's own phase is told before the drained run's end (a run may
  // drain faster than the stop reports).
  void stop_reported();
  void wait_for_stop_report();
  // The run's end and a stop exclude each other: once the end is decided, a
  // stop does nothing (its "stopped" would come before or after "備份完成"
  // and contradict it); a stop that got in first is told whole and the end
  // decided after it sees it. `stop` runs under the lock and only while the
  // end is not yet decided.
  bool stop_unless_ended(const std::function<void()>& stop);
  // Takes a stop unless the end is decided (true also for a stop taken
  // before): quick, so the window knows at the click whether its rows stop.
  // The end of a run that took a stop is told after the stop's own report.
  bool claim_stop();
  // Decides the end under that lock: `decide` sees every stop that came first.
  template <class Decide>
  auto decide_end(Decide decide) {
    std::lock_guard<std::mutex> lock(end_mutex_);
    end_decided_ = true;
    return decide();
  }
  // Tells the end (decided now, if not yet).
  void tell_end(const std::function<void()>& tell);
  // Remembers a card, date group or NAS copy that did not back up (any
  // thread), with a short note of why when given. Each item is listed once:
  // a card that failed twice (files left on it, then pulled) keeps its notes
  // together.
  void add_failure(const std::string& what, const std::string& note = "");
  // A card that did not back up: `what` among the failures, and `why` in
  // its report, which knows the card by its mount point, not by the text.
  void add_card_failure(const std::string& mount_point, const std::string& what, const std::string& why,
                        const std::string& note = "");
  // Each item as the end of the run names it: "R22P (3 個檔案不在副檔名清單中)".
  std::vector<std::string> failures() const;
  // The items alone, without their notes.
  std::vector<std::string> failed_items() const;
  // Remembers a card pulled or swapped during the run: its mount point may
  // now hold another card, or a mount left behind, and is never ejected.
  void card_went(const std::string& mount_point);
  bool card_went_during_run(const std::string& mount_point) const;
  // Date groups copy at the same time: each holds room for what it still
  // has to write until its copy ends, so two groups that fit only one at a
  // time never both start filling the disk. Any thread.
  std::optional<std::string> reserve_space(const SpaceNeeds& needs);
  void release_space(const SpaceNeeds& needs);
  // Re-sorts one raw folder with no other group's re-sort going on (two
  // dates may share one raw folder), and remembers its moves for every
  // group's manifests. Any thread.
  void resort(const std::string& raw_dir, const std::set<std::string>& only);
  Moves moves() const;

 private:
  static inline NoRunEvents no_events_;
  std::mutex resort_mutex_;           // held for a whole re-sort
  mutable std::mutex moves_mutex_;
  Moves moves_;                       // guarded by moves_mutex_
  mutable std::mutex failures_mutex_;
  struct Failure {
    std::string what;
    std::vector<std::string> notes;
  };
  std::vector<Failure> failures_;  // guarded by failures_mutex_
  std::set<std::string> cards_gone_;   // guarded by failures_mutex_
  std::mutex space_mutex_;
  std::map<dev_t, int64_t> reserved_;  // guarded by space_mutex_
  std::atomic<bool> working_lost_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_reported_ = false;  // guarded by stop_mutex_
  std::mutex end_mutex_;
  bool end_decided_ = false;  // guarded by end_mutex_
  bool stop_claimed_ = false;  // guarded by end_mutex_
  bool end_told_ = false;      // guarded by end_mutex_
  bool take_stop_locked();     // under end_mutex_
};

// Holds room on the target file systems for as long as it lives.
class SpaceHold {
 public:
  explicit SpaceHold(BackupRun& run) : run_(run) {}
  ~SpaceHold() { run_.release_space(needs_); }
  SpaceHold(const SpaceHold&) = delete;
  SpaceHold& operator=(const SpaceHold&) = delete;
  // Once: the reason when `needs` do not fit; absent (and held) when they do.
  std::optional<std::string> reserve(const SpaceNeeds& needs);

 private:
  BackupRun& run_;
  SpaceNeeds needs_;
};

}  // namespace quorvel
