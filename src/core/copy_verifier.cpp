#include "core/copy_verifier.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>

#include "config/config.h"
#include "core/media_read.h"
#include "utils/integrity_manager.h"

namespace quorvel {

namespace {

// Large reads: the files come from the devices now, not from memory, and
// 8 KiB requests leave a card reader and a disk mostly idle.
constexpr size_t kReadSize = size_t(1) << 20;

}  // namespace

CopyVerifier::CopyVerifier(ResultCallback on_result, Hook before_hash)
    : on_result_(std::move(on_result)), before_hash_(std::move(before_hash)) {}

CopyVerifier::~CopyVerifier() { finish(); }

void CopyVerifier::submit(VerifyJob job) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (cancelled_) return;
  queue_.push_back(std::move(job));
  if (!flush_thread_.joinable()) {
    flush_thread_ = std::thread([this] { run_flush(); });
    hash_thread_ = std::thread([this] { run_hash(); });
  }
  wake_.notify_all();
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
  std::vector<std::string> dropped;
  // The file between landing and hashing is dropped too.
  if (landing_) dropped.push_back(*landing_);
  for (const VerifyJob& job : flushed_) dropped.push_back(job.relative_name);
  for (const VerifyJob& job : queue_) dropped.push_back(job.relative_name);
  queue_.clear();
  flushed_.clear();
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
  if (flush_thread_.joinable()) flush_thread_.join();
  if (hash_thread_.joinable()) hash_thread_.join();
}

// rsync reports a file complete when its sender has sent the last byte; the
// receiver renames its temporary file into place a moment later. The copy has
// landed once the target has the source's size and modification time (rsync
// sets both before the rename). Until rsync ends we wait for that; afterwards
// whatever is there is final.
bool CopyVerifier::wait_for_landing(const VerifyJob& job) {
  struct stat source {};
  if (::stat(job.source_path.c_str(), &source) != 0) return true;
  auto delay = std::chrono::microseconds(500);
  for (;;) {
    struct stat target {};
    if (::stat(job.target_path.c_str(), &target) == 0 && target.st_size == source.st_size &&
        target.st_mtime == source.st_mtime) {
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) return false;
    if (writer_ended_) return true;
    wake_.wait_for(lock, delay);
    delay = std::min(delay * 2, std::chrono::microseconds(20000));
  }
}

void CopyVerifier::run_flush() {
  for (;;) {
    VerifyJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty() || closing_ || cancelled_; });
      if (queue_.empty() || cancelled_) {
        flushing_done_ = true;
        wake_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      landing_ = job.relative_name;
    }
    const bool landed = wait_for_landing(job);
    if (landed && job.check) flush_to_device(job.target_path);
    std::lock_guard<std::mutex> guard(mutex_);
    landing_.reset();
    if (!landed || cancelled_) {
      flushing_done_ = true;
      wake_.notify_all();
      return;
    }
    flushed_.push_back(std::move(job));
    wake_.notify_all();
  }
}

void CopyVerifier::run_hash() {
  for (;;) {
    VerifyJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return !flushed_.empty() || flushing_done_ || cancelled_; });
      if (flushed_.empty() || cancelled_) return;
      job = std::move(flushed_.front());
      flushed_.pop_front();
    }
    on_result_(job, check(job));
  }
}

VerifyOutcome CopyVerifier::check(const VerifyJob& job) {
  VerifyOutcome outcome;
  if (!job.check) {
    struct stat source {};
    struct stat copy {};
    const bool whole = ::stat(job.source_path.c_str(), &source) == 0 &&
                       ::stat(job.target_path.c_str(), &copy) == 0 && copy.st_size == source.st_size &&
                       copy.st_mtime == source.st_mtime;
    outcome.kind = whole ? VerifyOutcome::Kind::kLanded : VerifyOutcome::Kind::kIncomplete;
    return outcome;
  }
  try {
    if (before_hash_) before_hash_(job.target_path);
    prepare_media_read(job.source_path, job.target_path);
    const std::string algo = config.CHECKSUM_ALGO.get();
    // The card and the target are different devices: read both at once.
    std::optional<std::string> source_hash;
    std::exception_ptr source_error;
    std::thread source_reader([&] {
      try {
        source_hash = IntegrityManager::calculate_hash(job.source_path, algo, kReadSize, &stop_hashing_);
      } catch (...) {
        source_error = std::current_exception();
      }
    });
    std::optional<std::string> target_hash;
    std::exception_ptr target_error;
    try {
      target_hash = IntegrityManager::calculate_hash(job.target_path, algo, kReadSize, &stop_hashing_);
    } catch (...) {
      target_error = std::current_exception();
    }
    source_reader.join();
    if (source_error) std::rethrow_exception(source_error);
    if (target_error) std::rethrow_exception(target_error);
    outcome.source_hash = source_hash;
    outcome.target_hash = target_hash;
    if (source_hash && target_hash) {
      outcome.kind = *source_hash == *target_hash ? VerifyOutcome::Kind::kVerified : VerifyOutcome::Kind::kMismatch;
    } else {
      outcome.kind = stop_hashing_ ? VerifyOutcome::Kind::kStopped : VerifyOutcome::Kind::kMismatch;
    }
  } catch (const std::exception& e) {
    outcome.kind = VerifyOutcome::Kind::kMismatch;
    outcome.error = e.what();
  }
  return outcome;
}

}  // namespace quorvel
