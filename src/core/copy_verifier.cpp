#include "core/copy_verifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "config/config.h"
#include "utils/integrity_manager.h"
#include "utils/thread_priority.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Large reads: the files come from the devices now, not from memory, and
// 8 KiB requests leave a card reader and a disk mostly idle.
constexpr size_t kReadSize = size_t(1) << 20;

// Between looks at a copy that has not landed yet, when no new completion
// line came meanwhile.
constexpr auto kFirstLandingPause = std::chrono::microseconds(1000);
constexpr auto kLongestLandingPause = std::chrono::microseconds(20000);

// A batch is written back and its card files' cache dropped together: every
// drop throws away the card device's read-ahead (megabytes, read again by
// rsync and by the next digest), and every write-back round ends in a
// journal commit. While rsync runs, a batch waits for this many files or
// bytes, or this long after its first.
constexpr size_t kBatchFiles = 1000;
constexpr int64_t kBatchBytes = int64_t(128) << 20;
constexpr auto kBatchWait = std::chrono::milliseconds(500);

// Card files held open at once between their eviction and their digest.
constexpr size_t kHeldOpen = 256;

bool same_size_and_time(const struct stat& copy, int64_t size, time_t mtime) {
  return copy.st_size == size && copy.st_mtime == mtime;
}

}  // namespace

CopyVerifier::CopyVerifier(ResultCallback on_result, Hook before_hash)
    : on_result_(std::move(on_result)), before_hash_(std::move(before_hash)) {}

CopyVerifier::~CopyVerifier() { finish(); }

void CopyVerifier::submit(VerifyJob job) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cancelled_) return;
  queue_.push_back(std::move(job));
  if (!landing_thread_.joinable()) start_threads();
  wake_.notify_all();
}

// Below the window's thread: hashing would otherwise keep it waiting for a
// core.
void CopyVerifier::start_threads() {
  landing_thread_ = std::thread([this] {
    lower_this_thread_priority();
    run_landing();
  });
  source_thread_ = std::thread([this] {
    lower_this_thread_priority();
    run_source();
  });
  copy_thread_ = std::thread([this] {
    lower_this_thread_priority();
    run_copy();
  });
}

void CopyVerifier::writer_ended() {
  std::lock_guard<std::mutex> guard(mutex_);
  writer_ended_ = true;
  wake_.notify_all();
}

std::vector<std::string> CopyVerifier::cancel() {
  std::lock_guard<std::mutex> guard(mutex_);
  cancelled_ = true;
  stop_hashing_ = true;
  writer_ended_ = true;
  // In the order they were submitted; the landing thread drops what it
  // holds when it sees the stop.
  std::vector<std::string> dropped;
  for (const LandedPtr& landed : reported_) dropped.push_back(landed->job.relative_name);
  for (const LandedPtr& landed : copy_queue_) dropped.push_back(landed->job.relative_name);
  for (const VerifyJob& job : held_) dropped.push_back(job.relative_name);
  for (const VerifyJob& job : queue_) dropped.push_back(job.relative_name);
  queue_.clear();
  source_queue_.clear();
  copy_queue_.clear();
  reported_.clear();
  wake_.notify_all();
  return dropped;
}

void CopyVerifier::finish() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    closing_ = true;
    writer_ended_ = true;
    wake_.notify_all();
  }
  for (std::thread* thread : {&landing_thread_, &source_thread_, &copy_thread_}) {
    if (thread->joinable()) thread->join();
  }
}

// ---- Landing ----

// rsync reports a file complete when its sender has sent the last byte; the
// receiver renames its temporary file into place a moment later. The copy has
// landed once it has the card file's size and modification time (rsync sets
// both before the rename). Until rsync ends we wait for that; afterwards
// whatever is there is final.
bool CopyVerifier::has_landed(const VerifyJob& job) const {
  struct stat copy {};
  const bool present = ::stat(job.target_path.c_str(), &copy) == 0;
  if (present && job.size >= 0 && same_size_and_time(copy, job.size, job.mtime)) return true;
  // The card file may have changed since the plan, or be gone (then there
  // is nothing better to wait for).
  struct stat source {};
  if (::stat(job.source_path.c_str(), &source) != 0) return true;
  return present && same_size_and_time(copy, source.st_size, source.st_mtime);
}

// The number of held jobs, from the first, to hand on as one batch; 0 after
// a stop. rsync's receiver writes the files in order, so a later copy is not
// looked for before an earlier one. Each completion line wakes the wait, so
// a pause remains only for the copy rsync is still finishing.
size_t CopyVerifier::wait_for_batch() {
  auto pause = kFirstLandingPause;
  std::optional<Clock::time_point> first_landed;
  size_t landed = 0;
  int64_t bytes = 0;
  for (;;) {
    while (landed < held_.size() && has_landed(held_[landed]))
      bytes += std::max<int64_t>(held_[landed++].size, 0);
    const auto now = Clock::now();
    if (landed > 0 && !first_landed) first_landed = now;
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) return 0;
    if (writer_ended_) {
      std::move(queue_.begin(), queue_.end(), std::back_inserter(held_));
      queue_.clear();
      return held_.size();
    }
    auto wait = pause;
    if (first_landed) {
      const auto left = *first_landed + kBatchWait - now;
      if (landed >= kBatchFiles || bytes >= kBatchBytes || left <= Clock::duration::zero()) return landed;
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(left));
    }
    const bool woken =
        wake_.wait_for(lock, wait, [this] { return cancelled_ || writer_ended_ || !queue_.empty(); });
    pause = woken ? kFirstLandingPause : std::min(pause * 2, kLongestLandingPause);
    std::move(queue_.begin(), queue_.end(), std::back_inserter(held_));
    queue_.clear();
  }
}

// Hands the first `batch.size()` held jobs on to the digests. Called under
// mutex_, never after a stop (which has listed them as dropped).
void CopyVerifier::hand_on(std::vector<LandedPtr> batch) {
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
  for (LandedPtr& landed : batch) {
    if (landed->job.check) {
      source_queue_.push_back(landed);
    } else {
      landed->source_done = true;
    }
    copy_queue_.push_back(std::move(landed));
  }
  wake_.notify_all();
}

void CopyVerifier::run_landing() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty() || !held_.empty() || closing_ || cancelled_; });
      if (cancelled_ || (queue_.empty() && held_.empty())) break;
      std::move(queue_.begin(), queue_.end(), std::back_inserter(held_));
      queue_.clear();
    }
    const size_t count = wait_for_batch();
    if (count == 0) break;
    std::vector<LandedPtr> batch;
    std::vector<std::string> copies;
    for (size_t i = 0; i < count; ++i) {
      auto landed = std::make_shared<Landed>();
      landed->job = held_[i];
      if (landed->job.check) {
        try {
          if (before_hash_) before_hash_(landed->job.target_path);
        } catch (const std::exception& e) {
          landed->hook_error = e.what();
        }
        copies.push_back(landed->job.target_path);
      }
      batch.push_back(std::move(landed));
    }
    if (!copies.empty()) copies_.prepare_copies(copies);
    std::lock_guard<std::mutex> guard(mutex_);
    if (cancelled_) break;
    hand_on(std::move(batch));
  }
  std::lock_guard<std::mutex> guard(mutex_);
  landing_done_ = true;
  wake_.notify_all();
}

// ---- The card's side ----

// One eviction of the batch's card files and one drop of the card device's
// cache, right before they are read; the files stay open in between, so the
// card's driver is asked to open each once.
void CopyVerifier::hash_sources(const std::vector<LandedPtr>& batch) {
  const std::string algo = config.CHECKSUM_ALGO.get();
  for (size_t start = 0; start < batch.size(); start += kHeldOpen) {
    const size_t end = std::min(batch.size(), start + kHeldOpen);
    std::vector<int> fds(end - start, -1);
    std::vector<int> opened;
    for (size_t i = start; i < end; ++i) {
      if (!batch[i]->hook_error.empty()) continue;
      fds[i - start] = ::open(batch[i]->job.source_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fds[i - start] >= 0) opened.push_back(fds[i - start]);
    }
    cards_.prepare_open_files(opened);
    for (size_t i = start; i < end; ++i) {
      Landed& landed = *batch[i];
      const int fd = fds[i - start];
      std::optional<std::string> hash;
      std::string error;
      try {
        if (fd >= 0) {
          hash = IntegrityManager::calculate_hash_of_open(fd, landed.job.source_path, algo, kReadSize,
                                                          &stop_hashing_);
        } else if (landed.hook_error.empty()) {
          // Says why the file cannot be read, or that it is gone.
          hash = IntegrityManager::calculate_hash(landed.job.source_path, algo, kReadSize, &stop_hashing_);
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (fd >= 0) ::close(fd);
      std::lock_guard<std::mutex> guard(mutex_);
      landed.source_hash = std::move(hash);
      landed.source_error = error;
      landed.source_done = true;
      wake_.notify_all();
    }
  }
}

void CopyVerifier::run_source() {
  for (;;) {
    std::vector<LandedPtr> batch;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !source_queue_.empty() || landing_done_ || cancelled_; });
      if (cancelled_ || source_queue_.empty()) break;
      batch.assign(source_queue_.begin(), source_queue_.end());
      source_queue_.clear();
    }
    hash_sources(batch);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  source_ended_ = true;
  wake_.notify_all();
}

// ---- The copy's side and the results ----

void CopyVerifier::hash_copy(Landed& landed) {
  VerifyOutcome& outcome = landed.outcome;
  if (!landed.job.check) {
    struct stat source {};
    struct stat copy {};
    const bool whole = ::stat(landed.job.source_path.c_str(), &source) == 0 &&
                       ::stat(landed.job.target_path.c_str(), &copy) == 0 &&
                       same_size_and_time(copy, source.st_size, source.st_mtime);
    outcome.kind = whole ? VerifyOutcome::Kind::kLanded : VerifyOutcome::Kind::kIncomplete;
    return;
  }
  if (!landed.hook_error.empty()) {
    outcome.error = landed.hook_error;
    return;
  }
  try {
    outcome.target_hash = IntegrityManager::calculate_hash(landed.job.target_path, config.CHECKSUM_ALGO.get(),
                                                           kReadSize, &stop_hashing_);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
}

// Both sides are done (or the card's never will be, after a stop).
VerifyOutcome CopyVerifier::settle(Landed& landed) {
  VerifyOutcome outcome = landed.outcome;
  if (!landed.job.check) return outcome;
  if (outcome.error.empty()) outcome.error = landed.source_error;
  if (!outcome.error.empty()) {
    outcome.kind = VerifyOutcome::Kind::kMismatch;
    return outcome;
  }
  outcome.source_hash = landed.source_hash;
  if (outcome.source_hash && outcome.target_hash) {
    outcome.kind = *outcome.source_hash == *outcome.target_hash ? VerifyOutcome::Kind::kVerified
                                                                : VerifyOutcome::Kind::kMismatch;
  } else {
    outcome.kind = stop_hashing_ ? VerifyOutcome::Kind::kStopped : VerifyOutcome::Kind::kMismatch;
  }
  return outcome;
}

// The copies are hashed as they come, ahead of the card's side if it is
// slower; the results go out in order.
void CopyVerifier::run_copy() {
  for (;;) {
    LandedPtr ready;
    LandedPtr next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      auto front_ready = [this] {
        return !reported_.empty() && (reported_.front()->source_done || source_ended_);
      };
      wake_.wait(lock, [&] {
        return cancelled_ || front_ready() || !copy_queue_.empty() || (landing_done_ && reported_.empty());
      });
      if (cancelled_) return;
      if (front_ready()) {
        ready = std::move(reported_.front());
        reported_.pop_front();
      } else if (!copy_queue_.empty()) {
        next = std::move(copy_queue_.front());
        copy_queue_.pop_front();
      } else {
        return;
      }
    }
    if (ready) {
      on_result_(ready->job, settle(*ready));
      continue;
    }
    hash_copy(*next);
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) {
      // The file whose digest the stop cut is reported, not dropped.
      wake_.wait(lock, [&] { return next->source_done || source_ended_; });
      lock.unlock();
      on_result_(next->job, settle(*next));
      return;
    }
    reported_.push_back(std::move(next));
    wake_.notify_all();
  }
}

}  // namespace quorvel
