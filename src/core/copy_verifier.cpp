#include "core/copy_verifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/copy_read.h"
#include "utils/integrity_manager.h"
#include "utils/unique_fd.h"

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

// The card file is still there and not the one planned. A card that is gone
// says nothing: rsync read the file whole before it went.
bool card_changed_since_planned(const VerifyJob& job) {
  struct stat now {};
  if (job.size < 0 || ::stat(job.source_path.c_str(), &now) != 0) return false;
  const int64_t change_ns = static_cast<int64_t>(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec;
  return now.st_size != job.size || now.st_mtime != job.mtime || change_ns != job.change_ns;
}

// The algorithm the card's and the copy's digests of `job` are compared in.
const std::string& compared_algo(const VerifyJob& job, const std::string& run_algo) {
  return job.card_digest && !job.card_digest_algo.empty() ? job.card_digest_algo : run_algo;
}

bool same_size_and_time(const struct stat& copy, int64_t size, time_t mtime) {
  return copy.st_size == size && copy.st_mtime == mtime;
}

// One landed job on its way through the two digests. `job` and
// `hook_error` are set before it is handed on; the rest under mutex_.
struct Landed {
  VerifyJob job;
  std::string hook_error;
  bool source_done = false;
  std::optional<std::string> source_hash;  // the card read here
  bool reread_skipped = false;             // the card's cache could not be bypassed: rsync's digest alone
  std::string source_error;  // the card's digest could not be computed at all
  bool copy_done = false;
  std::optional<std::string> copy_digest;  // in the run's algorithm, from the copy's one read
  // The digests taken while rsync wrote the copy (compared, then the run's),
  // when it was followed; the run's is used only once the read of the
  // medium proves the bytes were the final ones.
  std::optional<std::vector<std::string>> early;
  VerifyOutcome outcome;  // the copy's side, completed once both are done
};
using LandedPtr = std::shared_ptr<Landed>;

// The bytes one side (the card's or the copy's) has read of the checked
// jobs: whole jobs done, and the job its thread reads now up to its planned
// size.
struct SideCount {
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> current{0};
  int64_t value() const { return done + current; }
  void begin() { current = 0; }
  void read(int64_t bytes, int64_t size) { current = std::min(current + bytes, std::max<int64_t>(size, 0)); }
  // Undercounts for a moment rather than counting the job twice.
  void end(int64_t size) {
    current = 0;
    whole(size);
  }
  // A job this side does not read; any thread.
  void whole(int64_t size) { done += std::max<int64_t>(size, 0); }
};

// A cut digest ends within one read; a thread not back this long after a
// stop is blocked in the kernel.
constexpr auto kStopGrace = std::chrono::seconds(1);

}  // namespace

struct CopyVerifier::Core {
  Core(std::string algo, ResultCallback on_result, Hooks hooks)
      : algo_(std::move(algo)), on_result_(std::move(on_result)), hooks_(std::move(hooks)) {}

  bool submit(VerifyJob job);
  void run_landing();
  void run_source();
  void run_copy();
  size_t wait_for_batch();
  bool has_landed(const VerifyJob& job) const;
  void hand_on(std::vector<LandedPtr> batch);
  void hash_sources(const std::vector<LandedPtr>& batch);
  bool skip_reread(Landed& landed, int fd);
  void hash_copy(Landed& landed);
  VerifyOutcome settle(Landed& landed);
  void report(const VerifyJob& job, const VerifyOutcome& outcome);
  void reading(std::string& slot, const std::string& name);
  void thread_ended(int index);
  void tell_checked();
  IntegrityManager::ReadListener counting(SideCount& side, const VerifyJob& job);

  const std::string algo_;
  ResultCallback on_result_;
  const Hooks hooks_;
  MediaReadPreparer copies_;  // used by the landing thread only
  MediaReadPreparer cards_;   // used by the card thread only
  CopyFollower follower_;

  std::mutex mutex_;  // guards everything below but the atomic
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
  Clock::time_point cancelled_at_;
  bool closing_ = false;
  bool abandoned_ = false;  // finish() has returned: nobody takes results any more
  int running_ = 0;         // threads started and not yet ended
  bool ended_[3] = {false, false, false};
  // The listed name each thread is reading now (landing, card, copy), or empty.
  std::string landing_on_, card_reading_, copy_reading_;
  std::atomic<bool> stop_hashing_{false};  // set by cancel(), read between reads of a digest
  std::mutex callback_mutex_;              // held while a result is reported; taken before mutex_

  CheckedListener checked_listener_;  // set before the threads start
  SideCount card_count_, copy_count_;
  std::mutex listener_mutex_;  // held while the listener is told; guards listener_gone_
  bool listener_gone_ = false;
};

CopyVerifier::CopyVerifier(std::string algo, ResultCallback on_result, Hooks hooks)
    : core_(std::make_shared<Core>(std::move(algo), std::move(on_result), std::move(hooks))) {}

CopyVerifier::~CopyVerifier() { finish(); }

void CopyVerifier::set_checked_listener(CheckedListener listener) {
  core_->checked_listener_ = std::move(listener);
}

void CopyVerifier::follow(const std::string& relative, const std::string& staged_path, int64_t size,
                          const std::string& compared_algo) {
  // Early digests serve only where two are taken of each copy; the
  // write-back serves always.
  std::vector<std::string> algos;
  if (compared_algo != core_->algo_) algos = {compared_algo, core_->algo_};
  core_->follower_.follow(relative, staged_path, size, std::move(algos));
}

void CopyVerifier::submit(VerifyJob job) {
  if (core_->submit(std::move(job)) && !started_) start_threads();
}

bool CopyVerifier::Core::submit(VerifyJob job) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cancelled_) return false;
  queue_.push_back(std::move(job));
  wake_.notify_all();
  return true;
}

// At the window's priority, as rsync is: lowered, the digests fell behind
// the card whenever another program kept the cores busy, and the backup
// waited for them at its end. Each thread holds the shared state, so one
// left behind by finish() can still end safely.
void CopyVerifier::start_threads() {
  started_ = true;
  {
    std::lock_guard<std::mutex> guard(core_->mutex_);
    core_->running_ = 3;
  }
  void (Core::*const runs[3])() = {&Core::run_landing, &Core::run_source, &Core::run_copy};
  for (int i = 0; i < 3; ++i) {
    threads_[i] = std::thread([core = core_, run = runs[i], i] {
      ((*core).*run)();
      core->thread_ended(i);
    });
  }
}

void CopyVerifier::Core::thread_ended(int index) {
  std::lock_guard<std::mutex> guard(mutex_);
  ended_[index] = true;
  --running_;
  wake_.notify_all();
}

void CopyVerifier::writer_ended() {
  core_->follower_.writer_ended();
  std::lock_guard<std::mutex> guard(core_->mutex_);
  core_->writer_ended_ = true;
  core_->wake_.notify_all();
}

std::vector<std::string> CopyVerifier::cancel() {
  Core& core = *core_;
  core.follower_.cancel();
  std::lock_guard<std::mutex> guard(core.mutex_);
  if (!core.cancelled_) core.cancelled_at_ = Clock::now();
  core.cancelled_ = true;
  core.stop_hashing_ = true;
  core.writer_ended_ = true;
  // In the order they were submitted; the landing thread drops what it
  // holds when it sees the stop.
  std::vector<std::string> dropped;
  for (const LandedPtr& landed : core.reported_) dropped.push_back(landed->job.relative_name);
  for (const LandedPtr& landed : core.copy_queue_) dropped.push_back(landed->job.relative_name);
  for (const VerifyJob& job : core.held_) dropped.push_back(job.relative_name);
  for (const VerifyJob& job : core.queue_) dropped.push_back(job.relative_name);
  core.queue_.clear();
  core.source_queue_.clear();
  core.copy_queue_.clear();
  core.reported_.clear();
  core.wake_.notify_all();
  return dropped;
}

void CopyVerifier::finish() {
  Core& core = *core_;
  bool ended[3];
  core.follower_.writer_ended();
  {
    std::unique_lock<std::mutex> lock(core.mutex_);
    if (core.abandoned_) return;  // finished before
    core.closing_ = true;
    core.writer_ended_ = true;
    core.wake_.notify_all();
    core.wake_.wait(lock, [&] { return core.running_ == 0 || core.cancelled_; });
    core.wake_.wait_until(lock, core.cancelled_at_ + kStopGrace, [&] { return core.running_ == 0; });
    std::copy(std::begin(core.ended_), std::end(core.ended_), std::begin(ended));
    if (core.running_ > 0) {
      if (!ended[1] && !core.card_reading_.empty()) abandoned_.card_reads.push_back(core.card_reading_);
      if (!ended[0] && !core.landing_on_.empty()) abandoned_.other_reads.push_back(core.landing_on_);
      if (!ended[2] && !core.copy_reading_.empty()) abandoned_.other_reads.push_back(core.copy_reading_);
    }
  }
  core.follower_.stop();
  {
    std::lock_guard<std::mutex> listener(core.listener_mutex_);
    core.listener_gone_ = true;
  }
  {
    // A result being reported ends first; none is reported after this.
    std::lock_guard<std::mutex> callback(core.callback_mutex_);
    std::lock_guard<std::mutex> guard(core.mutex_);
    core.abandoned_ = true;
    core.wake_.notify_all();
  }
  for (int i = 0; i < 3; ++i) {
    if (!threads_[i].joinable()) continue;
    if (ended[i]) {
      threads_[i].join();
    } else {
      threads_[i].detach();  // blocked in a read: it ends when the read returns
    }
  }
}

CopyVerifier::Abandoned CopyVerifier::abandoned() const { return abandoned_; }

void CopyVerifier::Core::reading(std::string& slot, const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  slot = name;
}

// A file is checked as far as the slower of its sides has read it; a side
// a job does not read counts it whole when it is handed on.
void CopyVerifier::Core::tell_checked() {
  if (!checked_listener_) return;
  std::lock_guard<std::mutex> guard(listener_mutex_);
  if (listener_gone_) return;
  checked_listener_(std::min(card_count_.value(), copy_count_.value()));
}

IntegrityManager::ReadListener CopyVerifier::Core::counting(SideCount& side, const VerifyJob& job) {
  side.begin();
  return [this, &side, size = job.size](int64_t bytes) {
    side.read(bytes, size);
    tell_checked();
  };
}

void CopyVerifier::Core::report(const VerifyJob& job, const VerifyOutcome& outcome) {
  std::lock_guard<std::mutex> callback(callback_mutex_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (abandoned_) return;
  }
  on_result_(job, outcome);
}

// ---- Landing ----

// rsync reports a file complete when its sender has sent the last byte; the
// receiver renames its temporary file into place a moment later. The copy has
// landed once it has the card file's size and modification time (rsync sets
// both before the rename). Until rsync ends we wait for that; afterwards
// whatever is there is final.
bool CopyVerifier::Core::has_landed(const VerifyJob& job) const {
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
size_t CopyVerifier::Core::wait_for_batch() {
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
void CopyVerifier::Core::hand_on(std::vector<LandedPtr> batch) {
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
  for (LandedPtr& landed : batch) {
    // rsync's digest of its own read stands for the card, unless a second
    // read is asked for.
    if (landed->job.check && (!landed->job.card_digest || landed->job.reread_card)) {
      source_queue_.push_back(landed);
    } else {
      landed->source_done = true;
      if (landed->job.check) card_count_.whole(landed->job.size);
    }
    copy_queue_.push_back(std::move(landed));
  }
  wake_.notify_all();
}

void CopyVerifier::Core::run_landing() {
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
    reading(landing_on_, held_.front().relative_name);
    std::vector<LandedPtr> batch;
    std::vector<std::string> copies;
    for (size_t i = 0; i < count; ++i) {
      auto landed = std::make_shared<Landed>();
      landed->job = held_[i];
      // Before the write-back and the eviction: the follower never reads
      // the copy again once this returns.
      landed->early = follower_.wait_done(landed->job.relative_name);
      if (landed->job.check) {
        try {
          if (hooks_.before_hash) hooks_.before_hash(landed->job.target_path);
        } catch (const std::exception& e) {
          landed->hook_error = e.what();
        }
        copies.push_back(landed->job.target_path);
      }
      batch.push_back(std::move(landed));
    }
    if (!copies.empty()) copies_.prepare_copies(copies);
    std::lock_guard<std::mutex> guard(mutex_);
    landing_on_.clear();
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
void CopyVerifier::Core::hash_sources(const std::vector<LandedPtr>& batch) {
  for (size_t start = 0; start < batch.size(); start += kHeldOpen) {
    const size_t end = std::min(batch.size(), start + kHeldOpen);
    std::vector<UniqueFd> fds(end - start);
    std::vector<int> opened;
    for (size_t i = start; i < end; ++i) {
      if (!batch[i]->hook_error.empty()) continue;
      reading(card_reading_, batch[i]->job.relative_name);
      UniqueFd& fd = fds[i - start];
      fd = UniqueFd(::open(batch[i]->job.source_path.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.valid() && skip_reread(*batch[i], fd.get())) fd.reset();
      if (fd.valid()) opened.push_back(fd.get());
    }
    cards_.prepare_open_files(opened);
    for (size_t i = start; i < end; ++i) {
      Landed& landed = *batch[i];
      UniqueFd fd = std::move(fds[i - start]);
      if (landed.reread_skipped) {
        card_count_.whole(landed.job.size);
        std::lock_guard<std::mutex> guard(mutex_);
        card_reading_.clear();
        landed.source_done = true;
        wake_.notify_all();
        continue;
      }
      std::optional<std::string> hash;
      std::string error;
      const std::string& algo = compared_algo(landed.job, algo_);
      reading(card_reading_, landed.job.relative_name);
      try {
        if (hooks_.before_card_read && landed.hook_error.empty()) hooks_.before_card_read(landed.job.source_path);
        const auto on_read = counting(card_count_, landed.job);
        if (fd.valid()) {
          hash = IntegrityManager::calculate_hash_of_open(fd.get(), landed.job.source_path, algo, kReadSize,
                                                          &stop_hashing_, on_read);
        } else if (landed.hook_error.empty()) {
          // Says why the file cannot be read, or that it is gone.
          hash = IntegrityManager::calculate_hash(landed.job.source_path, algo, kReadSize, &stop_hashing_,
                                                  on_read);
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
      fd.reset();
      card_count_.end(landed.job.size);
      tell_checked();
      std::lock_guard<std::mutex> guard(mutex_);
      card_reading_.clear();
      landed.source_hash = std::move(hash);
      landed.source_error = error;
      landed.source_done = true;
      wake_.notify_all();
    }
  }
}

// A second read of a file rsync gave a digest for is skipped where it could
// only read the cache: it would claim a read of the card it did not make.
bool CopyVerifier::Core::skip_reread(Landed& landed, int fd) {
  if (!landed.job.card_digest) return false;
  const std::optional<std::string> card = cards_.cache_kept(fd);
  if (!card) return false;
  landed.reread_skipped = true;
  if (hooks_.card_cache_kept) hooks_.card_cache_kept(*card);
  return true;
}

void CopyVerifier::Core::run_source() {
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

void CopyVerifier::Core::hash_copy(Landed& landed) {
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
  } else {
    try {
      if (hooks_.before_copy_read) hooks_.before_copy_read(landed.job.target_path);
      std::vector<std::string> algos{compared_algo(landed.job, algo_)};
      // The run's digest from the bytes read while rsync wrote them, when
      // they were the card's as rsync read them: the read of the medium
      // below then needs the compared digest alone, and where it matches
      // too, those bytes are the copy's.
      const bool early_card_bytes = landed.early && landed.early->size() == 2 && landed.job.card_digest &&
                                    landed.early->front() == *landed.job.card_digest;
      if (algos.front() != algo_ && !early_card_bytes) algos.push_back(algo_);
      const auto digests =
          digest_copy_from_medium(landed.job.target_path, algos, &stop_hashing_, counting(copy_count_, landed.job));
      if (digests) {
        outcome.target_hash = digests->front();
        landed.copy_digest = algos.back() == algo_ ? digests->back() : landed.early->back();
      }
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
  }
  copy_count_.end(landed.job.size);
  tell_checked();
}

// Both sides are done (or the card's never will be, after a stop).
VerifyOutcome CopyVerifier::Core::settle(Landed& landed) {
  VerifyOutcome outcome = landed.outcome;
  if (!landed.job.check) return outcome;
  if (outcome.error.empty()) outcome.error = landed.source_error;
  if (!outcome.error.empty()) {
    outcome.kind = VerifyOutcome::Kind::kMismatch;
    return outcome;
  }
  const bool reread = landed.job.card_digest && landed.job.reread_card && !landed.reread_skipped;
  outcome.compared_algo = compared_algo(landed.job, algo_);
  outcome.source_hash = landed.job.card_digest ? landed.job.card_digest : landed.source_hash;
  if (reread) outcome.reread_hash = landed.source_hash;
  const bool all_read = outcome.source_hash && outcome.target_hash && (!reread || outcome.reread_hash);
  if (all_read) {
    const bool agree = *outcome.source_hash == *outcome.target_hash &&
                       (!reread || *outcome.reread_hash == *outcome.source_hash);
    outcome.kind = agree ? VerifyOutcome::Kind::kVerified : VerifyOutcome::Kind::kMismatch;
    if (agree) outcome.digest = landed.copy_digest;
    // rsync's digest is of the bytes it read, which a file written to
    // meanwhile gives torn; a second read would have seen the new bytes.
    if (agree && !reread && landed.job.card_digest && card_changed_since_planned(landed.job)) {
      outcome.kind = VerifyOutcome::Kind::kMismatch;
      outcome.card_changed = true;
    }
  } else {
    outcome.kind = stop_hashing_ ? VerifyOutcome::Kind::kStopped : VerifyOutcome::Kind::kMismatch;
  }
  return outcome;
}

// The copies are hashed as they come, ahead of the card's side if it is
// slower; the results go out in order.
void CopyVerifier::Core::run_copy() {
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
      report(ready->job, settle(*ready));
      continue;
    }
    reading(copy_reading_, next->job.relative_name);
    hash_copy(*next);
    std::unique_lock<std::mutex> lock(mutex_);
    copy_reading_.clear();
    if (cancelled_) {
      // The file whose digest the stop cut is reported, not dropped, unless
      // its card read never came back.
      wake_.wait(lock, [&] { return next->source_done || source_ended_ || abandoned_; });
      if (abandoned_) return;
      lock.unlock();
      report(next->job, settle(*next));
      return;
    }
    reported_.push_back(std::move(next));
    wake_.notify_all();
  }
}

}  // namespace quorvel
