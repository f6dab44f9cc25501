#pragma once
// Verifies copied files in a pipeline beside rsync, with three threads at
// the lowered priority of background work:
// - the landing thread takes the copies rsync has reported complete, waits
//   until they have landed whole (rsync renames a copy into place a moment
//   after its completion line) and writes them to their device together,
//   their cached pages evicted, so that the digest reads the medium;
// - the card thread takes what has landed, evicts the card files' cached
//   pages and the card device's cached blocks once for all of them, and
//   hashes them one after the other;
// - the copy thread hashes the copies, each side at its own pace, and
//   reports each file, in order, once both digests are known.
// So rsync copies the next files while the last batch is written back and
// the one before it is read from the card and from the target at the same
// time (two devices). A job submitted with checksums off only waits for its
// copy to land whole.
//
// Owned by one transfer: submit/writer_ended/cancel/finish are called by the
// transfer's thread; the result callback runs on the copy thread, the hook
// on the landing thread.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media_read.h"

namespace quorvel {

struct VerifyJob {
  std::string relative_name;  // as listed, for reports
  std::string display_name;   // as rsync printed it, for the task row
  std::string source_path;
  std::string target_path;
  bool check = true;  // ENABLE_CHECKSUM when rsync reported the file complete
  // The card file's size and modification time when the transfer was
  // planned (size -1: unknown); the copy has landed once it has both.
  int64_t size = -1;
  time_t mtime = 0;
};

struct VerifyOutcome {
  enum class Kind {
    kVerified,    // both digests present and equal
    kMismatch,    // the digests differ, or one could not be computed
    kLanded,      // not checked: the copy has the card file's size and time
    kIncomplete,  // not checked: the copy never got the card file's size and time
    kStopped,     // cancel() cut the digest: neither verified nor failed
  };
  Kind kind = Kind::kMismatch;
  std::optional<std::string> source_hash;
  std::optional<std::string> target_hash;
  std::string error;  // the digest could not be computed at all (unknown algorithm)
};

class CopyVerifier {
 public:
  using ResultCallback = std::function<void(const VerifyJob&, const VerifyOutcome&)>;
  // Runs with the copy's path once it has landed, before it is written back
  // and hashed.
  using Hook = std::function<void(const std::string& target_path)>;

  CopyVerifier(ResultCallback on_result, Hook before_hash);
  ~CopyVerifier();  // finish()
  CopyVerifier(const CopyVerifier&) = delete;
  CopyVerifier& operator=(const CopyVerifier&) = delete;

  void submit(VerifyJob job);
  // rsync has ended: a copy that has not landed by now never will.
  void writer_ended();
  // Drops the files whose result is not yet being worked out and returns
  // their listed names; the copy digest in progress ends within one read and
  // its file is reported as kStopped.
  std::vector<std::string> cancel();
  // Waits until every submitted file is verified and the threads have ended.
  void finish();

 private:
  // One landed job on its way through the two digests. `job` and
  // `hook_error` are set before it is handed on; the rest under mutex_.
  struct Landed {
    VerifyJob job;
    std::string hook_error;
    bool source_done = false;
    std::optional<std::string> source_hash;
    std::string source_error;  // the card's digest could not be computed at all
    bool copy_done = false;
    VerifyOutcome outcome;  // the copy's side, completed once both are done
  };
  using LandedPtr = std::shared_ptr<Landed>;

  void start_threads();
  void run_landing();
  void run_source();
  void run_copy();
  size_t wait_for_batch();
  bool has_landed(const VerifyJob& job) const;
  void hand_on(std::vector<LandedPtr> batch);
  void hash_sources(const std::vector<LandedPtr>& batch);
  void hash_copy(Landed& landed);
  VerifyOutcome settle(Landed& landed);

  ResultCallback on_result_;
  Hook before_hash_;
  MediaReadPreparer copies_;  // used by the landing thread only
  MediaReadPreparer cards_;   // used by the card thread only

  std::mutex mutex_;  // guards everything below but the threads and the atomic
  std::condition_variable wake_;
  std::deque<VerifyJob> queue_;  // submitted, not yet taken by the landing thread
  // Taken by the landing thread, waiting to land or being written back.
  // Written by the landing thread under mutex_; it alone reads it without.
  std::deque<VerifyJob> held_;
  std::deque<LandedPtr> source_queue_;  // landed, the card's digest still to come
  std::deque<LandedPtr> copy_queue_;    // landed, not yet taken by the copy thread
  std::deque<LandedPtr> reported_;      // taken by the copy thread, in order, not yet reported
  bool landing_done_ = false;           // the landing thread has handed on its last job
  bool source_ended_ = false;           // the card thread has ended
  bool writer_ended_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  std::atomic<bool> stop_hashing_{false};  // set by cancel(), read between reads of a digest
  std::thread landing_thread_;
  std::thread source_thread_;
  std::thread copy_thread_;
};

}  // namespace quorvel
