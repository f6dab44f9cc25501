#pragma once
// The state of one call of Copier::copy_files_from_list while rsync runs:
// reading rsync's output into progress, handing each completed file to the
// verifier, and taking each verified copy from the staging area to its name
// in the target. Internal to the copier.
//
// The transfer's thread calls handle_piece; the verifier's threads call
// on_checked and on_checked_bytes; the caller's thread show_checking. All
// tell the row's progress under one lock, in order.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/copier.h"
#include "core/copy_verifier.h"
#include "core/rate_meter.h"
#include "core/transfer_plan.h"

namespace quorvel {

class Copier;
class StagingArea;

// What became of one listed file that was to be copied. kDiffers: both
// digests were read and differ, so the copy is known to be bad; kCardLost:
// not verified because the card file could no longer be reached (the card
// was pulled), which says nothing of the copy; kTargetLost: the copy could
// not be read or placed because the target's disk went (the run names the
// lost folder once); kMismatched: the check failed without that proof (a
// side could not be read).
enum class FileOutcome { kPlaced, kDiffers, kCardLost, kTargetLost, kMismatched, kUnverified };

class Transfer {
 public:
  Transfer(Copier& copier, const TransferPlan& plan, StagingArea& staging, std::string source_root,
           std::string target_root, std::string task_id, bool is_photo);

  void set_verifier(CopyVerifier* verifier) { verifier_ = verifier; }

  // One piece of rsync's output, in order.
  void handle_piece(const std::string& piece);
  // rsync's output has ended: a completed file still waiting for its digest
  // line goes to the verifier without one.
  void output_ended();
  // The verifier's word on one copy.
  void on_checked(const VerifyJob& job, const VerifyOutcome& outcome);
  // Files the verifier dropped on a stop.
  void mark_unverified(const std::vector<std::string>& relatives);
  // The verifier's count of checked bytes, as it grows.
  void on_checked_bytes(int64_t bytes);
  // The card's last rsync has ended: from now on the row tells the check of
  // the copies left, with the share checked and the speed of the check.
  // Nothing with checksums off.
  void show_checking();

  int64_t completed_bytes() const { return completed_bytes_; }
  // The copy rsync is writing now (in the staging folder), or empty. The
  // transfer's thread only.
  const std::string& active_target() const { return active_target_; }
  std::vector<std::string> error_lines() const { return {error_lines_.begin(), error_lines_.end()}; }
  // By listed relative name; files without an entry were never reported complete.
  std::map<std::string, FileOutcome> outcomes() const;
  // In the order they were placed.
  std::vector<CopyResult::VerifiedCopy> verified_copies() const;
  // Where each placed file went (below the target root) with the card's
  // digest when it was verified, by listed relative name.
  struct Placement {
    std::string name;
    std::string digest;
  };
  std::map<std::string, Placement> placements() const;

 private:
  const PlannedFile* listed_name(const std::string& piece) const;
  void on_completion(const std::string& piece);
  void on_progress(const std::string& piece, int64_t bytes);
  void on_file_name(const PlannedFile& file, const std::string& piece);
  bool on_digest(const std::string& piece);
  void submit(VerifyJob job);
  void place(const PlannedFile& file, RunEvents::RowPhase& phase, const std::optional<std::string>& digest);
  bool no_room_for(const VerifyJob& job) const;
  void record(const std::string& relative, FileOutcome outcome);
  void send_update(int64_t bytes, const std::string& file, RunEvents::RowPhase phase);
  void send_checking(RateMeter::Clock::time_point now);
  void tell_checked(RunEvents::Progress& progress, RateMeter::Clock::time_point now);
  RunEvents::RowPhase copying_phase() const {
    return is_photo_ ? RunEvents::RowPhase::kCopyingPhotos : RunEvents::RowPhase::kCopyingVideos;
  }

  Copier& copier_;
  const TransferPlan& plan_;
  StagingArea& staging_;
  const std::string source_root_;
  const std::string target_root_;
  const std::string task_id_;
  const bool is_photo_;
  CopyVerifier* verifier_ = nullptr;
  std::map<std::string, const PlannedFile*> to_copy_;  // by relative name

  // Read and written by the transfer's thread only.
  std::atomic<int64_t> completed_bytes_{0};
  int64_t current_file_bytes_ = 0;
  const PlannedFile* current_ = nullptr;  // the file of the last name line
  std::string current_display_;           // its name as rsync printed it
  bool current_completed_ = false;
  // The files whose completion line came: each is checked once, also when
  // rsync sends it again (its redo of a file that failed its own check).
  std::set<const PlannedFile*> completed_files_;
  // Completed, its digest line not yet read (rsync prints it right after
  // the completion line).
  std::optional<VerifyJob> awaiting_digest_;
  std::string active_target_;
  std::deque<std::string> error_lines_;

  mutable std::mutex outcomes_mutex_;  // guards outcomes_, verified_ and placements_
  std::map<std::string, FileOutcome> outcomes_;
  std::vector<CopyResult::VerifiedCopy> verified_;
  std::map<std::string, Placement> placements_;

  // Guards reported_bytes_ and the check's figures below; held while an
  // update is posted.
  std::mutex update_mutex_;
  int64_t reported_bytes_ = 0;
  int64_t present_bytes_ = 0;  // of the files whose copies were proven before rsync ran
  int64_t checked_bytes_ = 0;  // as the verifier counts them
  bool checking_shown_ = false;
  RateMeter check_rate_;
  RateMeter::Clock::time_point last_check_update_;
};

}  // namespace quorvel
