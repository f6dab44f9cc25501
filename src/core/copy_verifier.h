#pragma once
// Verifies copied files in order, in a pipeline beside rsync: one thread waits
// for each copy to land and writes it to its device, a second hashes the
// source and the copy at the same time (two reads of two devices) from the
// media rather than the page cache. So rsync copies file N+2 while file N+1
// is flushed and file N is hashed. A job submitted with checksums off only
// waits for its copy to land whole.
//
// Owned by one transfer: submit/writer_ended/cancel/finish are called by the
// transfer's thread; the result callback runs on the hashing thread.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

struct VerifyJob {
  std::string relative_name;  // as listed, for reports
  std::string display_name;   // as rsync printed it, for the task row
  std::string source_path;
  std::string target_path;
  bool check = true;  // ENABLE_CHECKSUM when rsync reported the file complete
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
  using Hook = std::function<void(const std::string& target_path)>;

  CopyVerifier(ResultCallback on_result, Hook before_hash);
  ~CopyVerifier();  // finish()
  CopyVerifier(const CopyVerifier&) = delete;
  CopyVerifier& operator=(const CopyVerifier&) = delete;

  void submit(VerifyJob job);
  // rsync has ended: a copy that has not landed by now never will.
  void writer_ended();
  // Drops the files not yet begun and returns their listed names; a digest
  // in progress ends within one read and is reported as kStopped.
  std::vector<std::string> cancel();
  // Waits until every submitted file is verified and the thread has ended.
  void finish();

 private:
  void run_flush();
  void run_hash();
  bool wait_for_landing(const VerifyJob& job);
  VerifyOutcome check(const VerifyJob& job);

  ResultCallback on_result_;
  Hook before_hash_;
  std::mutex mutex_;  // guards queue_, flushed_, the flags
  std::condition_variable wake_;
  std::deque<VerifyJob> queue_;         // submitted, waiting to land
  std::deque<VerifyJob> flushed_;       // on their device, waiting to be hashed
  std::optional<std::string> landing_;  // the job the flush thread holds, by listed name
  bool flushing_done_ = false;          // the flush thread has taken its last job
  bool writer_ended_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  std::atomic<bool> stop_hashing_{false};  // set by cancel(), read between reads of a digest
  std::thread flush_thread_;
  std::thread hash_thread_;
};

}  // namespace quorvel
