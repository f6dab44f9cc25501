#pragma once
// Follows the copies rsync is writing into a staging folder, while it writes
// them, one after the other as its receiver does:
// - their write-back to the medium is started as their pages come, so that
//   the check's write-back once a copy is complete has little left (the
//   kernel itself would start it only at its dirty threshold, gigabytes
//   later);
// - their bytes are digested as they come, from memory, so that the
//   digests need not all be computed in the read of the medium once rsync
//   has ended. Such digests prove nothing alone: the verifier takes them
//   only where the early read's sum equals rsync's sum of the card file and
//   the read of the complete copy from its medium equals it too; the bytes
//   digested early are then the final ones.
//
// A copy is never read once wait_done() has returned for it: its cached
// pages are dropped after that, and a read here would bring them back for
// the check to read instead of the medium.
//
// Owned by one verifier: follow() is called by the transfer's thread,
// wait_done() by the verifier's landing thread, the rest by the owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class CopyFollower {
 public:
  CopyFollower();
  ~CopyFollower();  // stop()
  CopyFollower(const CopyFollower&) = delete;
  CopyFollower& operator=(const CopyFollower&) = delete;

  // rsync has begun to write `relative`, whose copy lands at `staged_path`
  // and was planned `size` bytes; `algos` are the digests to take of it. A
  // name followed before (rsync sends a file again after its own check
  // failed) is not followed again: its first copy may be checked already.
  void follow(const std::string& relative, const std::string& staged_path, int64_t size,
              std::vector<std::string> algos);
  // rsync has ended: every copy is as it stays.
  void writer_ended();
  // The copy of `relative` has landed whole: waits until it is no longer
  // read here and gives its digests in the order of their algorithms;
  // absent when it was not followed, not read to its end, or after a stop.
  std::optional<std::vector<std::string>> wait_done(const std::string& relative);
  // Ends the following without waiting: a read in progress ends within
  // one read, and wait_done() returns absent. Any thread.
  void cancel();
  // cancel(), then waits
  // about a second at most for the thread (a read of a disk that stopped
  // answering blocks in the kernel; such a thread is left to end alone).
  void stop();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace quorvel
