#include "core/copy_follower.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/media_read.h"
#include "core/rsync_temp_name.h"
#include "utils/read_buffer.h"
#include "utils/stream_digest.h"
#include "utils/unique_fd.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadSize = size_t(1) << 20;
// The write-back of what was read is started every this many bytes.
constexpr int64_t kWriteBackEvery = int64_t(8) << 20;
// Between looks at a copy rsync has not written further yet.
constexpr auto kLookAgain = std::chrono::milliseconds(10);
constexpr auto kStopGrace = std::chrono::seconds(1);

struct Item {
  std::string relative;
  std::string staged_path;
  int64_t size = 0;
  std::vector<std::string> algos;
  bool landed = false;  // the landing thread waits for it: what is there is final
};

// rsync's temporary file of the copy, else the copy itself once renamed
// into place; invalid while neither is there.
UniqueFd open_copy(const Item& item) {
  const fs::path staged(item.staged_path);
  const std::string stem = rsync_temp_stem(staged.filename().string());
  if (DIR* dir = ::opendir(staged.parent_path().c_str())) {
    std::string temp;
    while (dirent* entry = ::readdir(dir)) {
      if (is_rsync_temp_name(entry->d_name, stem)) {
        temp = (staged.parent_path() / entry->d_name).string();
        break;
      }
    }
    ::closedir(dir);
    if (!temp.empty()) {
      UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.valid()) return fd;  // else renamed meanwhile
    }
  }
  return UniqueFd(::open(item.staged_path.c_str(), O_RDONLY | O_CLOEXEC));
}

}  // namespace

struct CopyFollower::Core {
  void run();
  std::optional<std::vector<std::string>> read_along(const Item& item);
  bool is_final();  // under mutex_
  bool wait_for_more(bool& final_seen);

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Item> queue_;       // to follow, the one followed now first
  std::set<std::string> known_;  // every name ever followed
  std::map<std::string, std::optional<std::vector<std::string>>> done_;
  std::set<std::string> taken_;  // given to wait_done() already
  bool writer_ended_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};  // stopped_, read between reads without the lock
  bool started_ = false;
  bool ended_ = false;
  std::thread thread_;
};

CopyFollower::CopyFollower() : core_(std::make_shared<Core>()) {}

CopyFollower::~CopyFollower() { stop(); }

void CopyFollower::follow(const std::string& relative, const std::string& staged_path, int64_t size,
                          std::vector<std::string> algos) {
  Core& core = *core_;
  std::lock_guard<std::mutex> guard(core.mutex_);
  if (core.stopped_ || !core.known_.insert(relative).second) return;
  core.queue_.push_back({relative, staged_path, size, std::move(algos)});
  core.wake_.notify_all();
  if (!core.started_) {
    core.started_ = true;
    try {
      core.thread_ = std::thread([core = core_] { core->run(); });
    } catch (const std::system_error&) {
      core.stopped_ = true;  // no thread to spare: the check does it all at the end
    }
  }
}

void CopyFollower::writer_ended() {
  std::lock_guard<std::mutex> guard(core_->mutex_);
  core_->writer_ended_ = true;
  core_->wake_.notify_all();
}

std::optional<std::vector<std::string>> CopyFollower::wait_done(const std::string& relative) {
  Core& core = *core_;
  std::unique_lock<std::mutex> lock(core.mutex_);
  // Asked twice, the second asker must not wait for what went to the first.
  if (!core.known_.count(relative) || !core.taken_.insert(relative).second) return std::nullopt;
  for (Item& item : core.queue_) {
    if (item.relative == relative) item.landed = true;
  }
  core.wake_.notify_all();
  core.wake_.wait(lock, [&] { return core.done_.count(relative) || core.stopped_ || core.ended_; });
  auto found = core.done_.find(relative);
  if (found == core.done_.end()) return std::nullopt;
  std::optional<std::vector<std::string>> digests;
  digests.swap(found->second);
  core.done_.erase(found);
  return digests;
}

void CopyFollower::cancel() {
  std::lock_guard<std::mutex> guard(core_->mutex_);
  core_->stopped_ = true;
  core_->stopping_ = true;
  core_->wake_.notify_all();
}

void CopyFollower::stop() {
  Core& core = *core_;
  std::unique_lock<std::mutex> lock(core.mutex_);
  core.stopped_ = true;
  core.stopping_ = true;
  core.wake_.notify_all();
  if (!core.thread_.joinable()) return;
  const bool ended = core.wake_.wait_for(lock, kStopGrace, [&] { return core.ended_; });
  std::thread thread = std::move(core.thread_);
  lock.unlock();
  if (ended) {
    thread.join();
  } else {
    thread.detach();  // blocked in a read: it ends when the read returns
  }
}

// The copy followed now is as it stays: rsync has ended, or the landing
// thread waits for it or a later one (rsync's receiver writes in order, so a
// copy that never came is not waited for once a later one has landed).
bool CopyFollower::Core::is_final() {
  return writer_ended_ || std::any_of(queue_.begin(), queue_.end(), [](const Item& i) { return i.landed; });
}

// At the copy's end for now: whether to read on. Once it is final, once
// more, for what was written between the last read and that word.
bool CopyFollower::Core::wait_for_more(bool& final_seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || final_seen) return false;
  if (!is_final()) wake_.wait_for(lock, kLookAgain, [this] { return stopped_ || is_final(); });
  final_seen = is_final();
  return !stopped_;
}

void CopyFollower::Core::run() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) break;
      item = queue_.front();
    }
    std::optional<std::vector<std::string>> digests;
    try {
      digests = read_along(item);
    } catch (const std::exception&) {
      // No early digests (an unknown algorithm, no memory): the check
      // computes them all from the medium.
    }
    std::lock_guard<std::mutex> guard(mutex_);
    done_[item.relative] = std::move(digests);
    queue_.pop_front();
    wake_.notify_all();
  }
  std::lock_guard<std::mutex> guard(mutex_);
  ended_ = true;
  wake_.notify_all();
}

// Reads the copy as rsync writes it, to its planned size or, once it is
// final, to its end.
std::optional<std::vector<std::string>> CopyFollower::Core::read_along(const Item& item) {
  UniqueFd fd;
  while (!(fd = open_copy(item)).valid()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_ || is_final()) return std::nullopt;
    wake_.wait_for(lock, kLookAgain, [this] { return stopped_; });
  }
  std::vector<StreamDigest> digests;
  for (const std::string& algo : item.algos) digests.emplace_back(algo);
  unsigned char* const buffer = thread_read_buffer(kReadSize);
  int64_t read = 0, written_back = 0;
  bool final_seen = false;
  for (;;) {
    if (stopping_) return std::nullopt;
    const ssize_t n = ::read(fd.get(), buffer, kReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n > 0) {
      for (StreamDigest& digest : digests) digest.update(buffer, static_cast<size_t>(n));
      read += n;
      if (read - written_back >= kWriteBackEvery) {
        start_write_back(fd.get(), written_back, read - written_back);
        written_back = read;
      }
      if (read < item.size) continue;
    } else if (read < item.size && wait_for_more(final_seen)) {
      continue;
    }
    break;
  }
  start_write_back(fd.get(), written_back, 0);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopped_) return std::nullopt;
  }
  std::vector<std::string> out;
  for (StreamDigest& digest : digests) out.push_back(digest.finish());
  return out;
}

}  // namespace quorvel
