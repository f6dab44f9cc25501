#pragma once
// Copies one list of files from a card into a destination folder with one
// rsync run, turns rsync's output into byte progress for the run's events,
// verifies every completed file when the run's checksums are on, and lets
// another thread stop every running transfer at once.
//
// One Copier per date group; several card threads call copy_files_from_list
// on it at the same time (they share only current_speed and the class-wide
// process registry). kill_all may be called from any thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/kept_copies.h"
#include "core/rsync_digest.h"
#include "core/run_events.h"
#include "core/run_settings.h"

namespace quorvel {

struct ProcessResult;
class Transfer;
struct TransferPlan;

// What became of one listed file in one transfer.
struct CopiedFile {
  enum class State {
    kCopied,          // copied into place; verified when `digest` is set (checksums on)
    kComplete,        // a complete copy was in the target before, under `placed`
    kFailed,          // not safely in the target: `reason` says why
    kStopped,         // a stop came before it was copied and verified
    kKeptUnverified,  // the card went before it was verified: kept under `placed`, a marked name
  };
  std::string listed;  // below the source root, as listed
  std::string placed;  // below the target root, where its copy is; empty when there is none
  State state = State::kFailed;
  std::string reason;  // kFailed only
  std::string digest;  // the card file's, when this transfer read it
  int64_t size = -1;   // the card file's when planned; -1 when unreadable
};

// What one transfer achieved, for the caller to end the card's task with.
struct CopyResult {
  enum class Status {
    kSuccess,  // rsync ended with 0 and every listed file is copied and verified, or was complete
    kFailed,   // rsync could not start or failed, or a listed file is not safely in the target
    kStopped,  // kill_all ended this transfer
  };
  Status status = Status::kSuccess;
  int64_t completed_bytes = 0;
  std::optional<int> exit_status;        // rsync's; negative: the signal that ended it
  std::vector<std::string> error_lines;  // the last messages rsync printed
  // One entry per listed file, in list order.
  std::vector<CopiedFile> files;
  // Views of `files` by what failed. Listed paths below the source root. A copy that is not trusted is never
  // left under the file's name: it is removed, and the card still holds the
  // original for the next run.
  std::vector<std::string> mismatched_files;  // listed paths whose copy differs or could not be read
  // Listed paths that were neither copied and verified nor already complete
  // in the target before the run.
  std::vector<std::string> missing_files;
  std::vector<std::string> unverified_files;  // completed but not verified because of a stop (also missing)
  std::string error;                          // our own failure (rsync not startable, output, stuck)
  bool rsync_started = false;                 // rsync ran: `error` is then in the user's words
  // Copies this transfer verified, where they were placed (relative to the
  // target root, which may be a free numbered name) with the card's digest.
  struct VerifiedCopy {
    std::string path;
    std::string digest;
  };
  std::vector<VerifiedCopy> verified_files;

  bool ok() const { return status == Status::kSuccess; }
  // Every listed path that failed: mismatched_files, then missing_files,
  // each once.
  std::vector<std::string> failed_files() const;
};

// A transfer whose rsync has ended while the verification of its last
// copies goes on. Belongs to the thread that started it; kill_all reaches it
// until finish() has returned.
class PendingCopy {
 public:
  PendingCopy(PendingCopy&&) noexcept;
  PendingCopy& operator=(PendingCopy&&) noexcept;
  ~PendingCopy();  // finish(), its result dropped
  // What is left to do is the check of the last copies (the card's last
  // rsync has ended): the row tells the check from now on, with the share
  // of its bytes checked and the check's speed.
  void show_checking();
  // Waits until every completed copy is verified (or cut by a stop) and
  // gives the transfer's result. Later calls give the same result.
  CopyResult finish();

 private:
  friend class Copier;
  struct State;
  explicit PendingCopy(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Copier {
 public:
  // `settings`: the run's (rsync options, checksums); `events` hears of the
  // rows' progress and must outlive the copier.
  Copier(std::string task_name, RunSettings settings, RunEvents& events);

  // Blocks until rsync has ended and every completed file is verified; the
  // row tells the check of the last copies after rsync's end.
  // `file_list` holds absolute paths below `source_root`; `file_type` is
  // "photo" or "video". An empty list returns at once without rsync.
  //
  // A listed file whose copy is already in the target (same size and whole
  // second, or same size and bytes) is left alone; one whose name there
  // holds a different file is copied under a free numbered name beside it
  // (a WARNING names both). rsync writes into a hidden staging folder in
  // the target, and only a verified copy is renamed into place, never over
  // another file.
  CopyResult copy_files_from_list(const std::string& source_root, const std::string& target_root,
                                  const std::vector<std::string>& file_list, const std::string& task_id,
                                  const std::string& file_type);
  // The same in two halves: returns as soon as rsync has ended, while the
  // last copies are still being read back; finish() gives the result. A
  // caller can so start its next transfer (a card's videos) while the last
  // files of this one (its photos) are verified.
  PendingCopy start_copy(const std::string& source_root, const std::string& target_root,
                         const std::vector<std::string>& file_list, const std::string& task_id,
                         const std::string& file_type);

  // Stops every transfer that has begun: one being planned never starts its
  // rsync, a running rsync is killed (with the processes it started), a
  // verification is cut. Returns at once, waiting for none of them. Each
  // stopped transfer then ends within about a second (a digest in progress
  // ends within one read), deletes the file its rsync was writing, reports
  // the copies not yet verified as unverified, and removes its staging
  // folder with everything rsync left in it.
  static void kill_all();

  const std::string& task_name() const { return task_name_; }
  const RunSettings& settings() const { return settings_; }
  RunEvents& events() const { return events_; }
  // The last speed text any transfer on this object saw.
  std::string current_speed() const;
  // The same as a number; negative before the first figure.
  double bytes_per_second() const;

  // The run's stop signal: once it is set, no transfer of this object
  // starts, and one being planned never starts its rsync.
  void stop_with(std::shared_ptr<const std::atomic<bool>> run_stop);

  // What the run's rsync prints of the files it copies (from `rsync
  // --version` at the run's start). With digests, the card's digest comes
  // from rsync's own read and the card is read once; without (the
  // default), each card file is read again for its digest. Set before the
  // first transfer.
  void use_rsync_digests(RsyncDigests digests) { rsync_digests_ = std::move(digests); }
  const RsyncDigests& rsync_digests() const { return rsync_digests_; }

  // Whether the target's disk went (the working disk dropped off). Asked
  // when a copy cannot be read back or placed, so that such files are not
  // backed up for that one reason and none is named as a damaged copy; the
  // check names the lost folder itself, once. Set before the first transfer.
  void watch_target_with(std::function<bool()> target_lost) { target_lost_ = std::move(target_lost); }
  bool target_lost() const { return target_lost_ && target_lost_(); }

  // Test seam: runs on the verifying thread with the copy's path just before
  // it is hashed.
  void set_before_verify_hook(std::function<void(const std::string& target_path)> hook);

  // Told of each copy a transfer of this object places in its target, on
  // the verifying thread as it happens: the target root, the copy's name
  // below it and the card's digest (empty when checksums are off). Set
  // before the first transfer.
  using PlacedListener =
      std::function<void(const std::string& target_root, const std::string& name, const std::string& digest)>;
  void set_placed_listener(PlacedListener listener) { placed_listener_ = std::move(listener); }
  const PlacedListener& placed_listener() const { return placed_listener_; }
  // Test seam: runs on the verifying thread with the card file's path right
  // before it is read.
  void set_before_card_read_hook(std::function<void(const std::string& source_path)> hook);
  // Test seam: runs on the transfer's thread once it is registered, before
  // it looks at the card and the target.
  void set_planning_hook(std::function<void()> hook);
  // Test seam: runs on the transfer's thread right before rsync is started.
  void set_rsync_start_hook(std::function<void()> hook);

  static int64_t _parse_bytes_str(const std::string& text);

 private:
  friend class Transfer;
  void set_speed(const std::string& speed);
  void warn_card_cache_kept(const std::string& card);
  std::function<void(const std::string&)> before_verify_hook();
  std::function<void()> planning_hook();
  std::function<void()> rsync_start_hook();
  std::function<void(const std::string&)> before_card_read_hook();
  PendingCopy start_round(const std::string& source_root, const std::string& target_root,
                          const std::vector<std::string>& file_list, const std::string& task_id,
                          const std::string& file_type);
  static std::unique_ptr<PendingCopy::State> stopped_state(const std::string& source_root,
                                                           const std::vector<std::string>& file_list,
                                                           const std::string& task_id);
  void run_rsync(PendingCopy::State& state, const std::string& source_root, const std::string& target_root,
                 bool is_photo);
  static void fail_to_start(PendingCopy::State& state, const std::string& error);
  void start_checking(PendingCopy::State& state, const std::string& source_root, const std::string& target_root,
                      bool is_photo);
  static void settle_rsync(PendingCopy::State& state, const ProcessResult& rsync);

  std::string task_name_;
  const RunSettings settings_;
  RunEvents& events_;
  mutable std::mutex speed_mutex_;  // guards current_speed_
  static constexpr const char* kNoSpeedYet = "0 B/s";
  std::string current_speed_ = kNoSpeedYet;
  std::shared_ptr<const std::atomic<bool>> run_stop_;  // set before the first transfer
  RsyncDigests rsync_digests_;                         // set before the first transfer
  std::function<bool()> target_lost_;                  // set before the first transfer
  std::mutex cache_kept_mutex_;                        // guards cache_kept_cards_
  std::set<std::string> cache_kept_cards_;             // cards already warned of
  std::mutex hook_mutex_;  // guards the three hooks
  std::function<void(const std::string&)> before_verify_;
  PlacedListener placed_listener_;
  std::function<void(const std::string&)> before_card_read_;
  std::function<void()> planning_;
  std::function<void()> rsync_start_;
};

}  // namespace quorvel
