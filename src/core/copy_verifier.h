#pragma once
// Verifies copied files in a pipeline beside rsync, with three threads:
// - the landing thread takes the copies rsync has reported complete, waits
//   until they have landed whole (rsync renames a copy into place a moment
//   after its completion line) and writes them to their device together,
//   their cached pages evicted, so that the digest reads the medium;
// - the card thread takes what has landed and has no digest from rsync's
//   read (or is to be read again), evicts the card files' cached pages and
//   the card device's cached blocks once for all of them, and hashes them
//   one after the other;
// - the copy thread hashes the copies, each side at its own pace, and
//   reports each file, in order, once both digests are known.
// So rsync copies the next files while the last batch is written back and
// the one before it is read from the card and from the target at the same
// time (two devices). A job submitted with checksums off only waits for its
// copy to land whole.
// Large copies are followed while rsync writes them (core/copy_follower.h):
// their write-back starts then, and their MD5 for the manifests comes from
// that read where the read of the medium proves those were the final bytes.
//
// Owned by one transfer: submit/writer_ended/cancel/finish are called by the
// transfer's thread; the result callback runs on the copy thread, each hook
// on the thread named with it.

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

#include "core/copy_follower.h"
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
  int64_t change_ns = 0;  // its status change time then
  // The card file's digest from rsync's own read of it; absent: the card
  // file is read again for its digest.
  std::optional<std::string> card_digest;
  // The algorithm of card_digest when it is not the run's (rsync's xxh128):
  // the copy is then checked in it, and its run's digest comes from the same
  // read of the copy.
  std::string card_digest_algo;
  // With card_digest: read the card file again too, and all three digests
  // must agree.
  bool reread_card = false;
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
  // The three compared digests, in `compared_algo`.
  std::optional<std::string> source_hash;  // the card's: rsync's when it gave one
  std::optional<std::string> target_hash;
  std::optional<std::string> reread_hash;  // the card read again, when rsync's digest was checked so too
  std::string compared_algo;
  // kVerified: the copy's digest in the run's algorithm, for the manifests.
  std::optional<std::string> digest;
  std::string error;  // the digest could not be computed at all (unknown algorithm)
  // rsync's digest and the copy agree, but the card file was written to
  // after it was planned: rsync may have read half of each version.
  bool card_changed = false;
};

class CopyVerifier {
 public:
  using ResultCallback = std::function<void(const VerifyJob&, const VerifyOutcome&)>;
  using Hook = std::function<void(const std::string& path)>;
  struct Hooks {
    // On the landing thread with the copy's path once it has landed, before
    // it is written back and hashed; an exception fails the file.
    Hook before_hash;
    // On the card thread with the card file's path right before it is read
    // (a test seam).
    Hook before_card_read;
    // On the copy thread with the copy's path right before it is hashed (a
    // test seam).
    Hook before_copy_read;
    // On the card thread with a card's mount point when a re-read of a file
    // rsync gave a digest for is skipped, since it could only read the cache
    // there.
    Hook card_cache_kept;
  };

  // `algo`: the run's digest, for both sides.
  CopyVerifier(std::string algo, ResultCallback on_result, Hooks hooks = {});
  ~CopyVerifier();  // finish()
  CopyVerifier(const CopyVerifier&) = delete;
  CopyVerifier& operator=(const CopyVerifier&) = delete;

  // Told, from the verifying threads, how many bytes of the submitted
  // copies are checked so far: read on every side their check reads (the
  // copy, and the card where it is read again), counted up to the file's
  // planned size, partly read files included. Set before the first submit.
  // Not called once finish() has returned.
  using CheckedListener = std::function<void(int64_t checked_bytes)>;
  void set_checked_listener(CheckedListener listener);

  // rsync has begun to write `relative` into `staged_path` (planned `size`
  // bytes), whose card digest will come in `compared_algo`: the copy is
  // written back and digested while it is written (core/copy_follower.h).
  // Before the file's submit.
  void follow(const std::string& relative, const std::string& staged_path, int64_t size,
              const std::string& compared_algo);
  void submit(VerifyJob job);
  // rsync has ended: a copy that has not landed by now never will.
  void writer_ended();
  // Drops the files whose result is not yet being worked out and returns
  // their listed names; the copy digest in progress ends within one read and
  // its file is reported as kStopped.
  std::vector<std::string> cancel();
  // Waits until every submitted file is verified and the threads have ended.
  // After cancel() it waits about a second at most: a thread whose read has
  // not come back by then (a card reader that stopped answering blocks a
  // read in the kernel) is left to end by itself, and its file is named in
  // abandoned(). No result is reported once finish() has returned.
  void finish();

  // What finish() left to threads it did not wait for: the listed names of
  // the files whose read never came back.
  struct Abandoned {
    std::vector<std::string> card_reads;
    std::vector<std::string> other_reads;  // the copy's side, or a look at both
    bool empty() const { return card_reads.empty() && other_reads.empty(); }
  };
  Abandoned abandoned() const;

 private:
  // Everything the threads share. A thread left behind by finish() keeps it
  // alive until its read returns.
  struct Core;
  void start_threads();

  std::shared_ptr<Core> core_;
  std::thread threads_[3];  // landing, card, copy
  bool started_ = false;
  Abandoned abandoned_;
};

}  // namespace quorvel
