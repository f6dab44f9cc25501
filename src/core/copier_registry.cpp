// The class-wide registry of running transfers and the forced stop.

#include "core/copier_registry.h"

#include <signal.h>
#include <sys/wait.h>

#include <vector>

#include "core/copier.h"
#include "utils/process_tree.h"
#include "utils/child_process.h"
#include "utils/logger.h"

namespace quorvel {

namespace {

std::mutex registry_mutex;  // guards registered
// Every transfer between enter() and its end; weak, so that a stop can hold
// the ones it met while their transfers end.
std::vector<std::weak_ptr<TransferRegistration>> registered;

// The process has ended (a zombie or already reaped by its transfer thread).
// WNOWAIT leaves the reaping to the thread that owns the handle.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

// Freezes rsync first: a stopped process cannot end and be reaped, so its id
// cannot pass to another process while its children are found. Then its
// generator and receiver, then all of them are killed: a receiver left alive
// would see the broken pipe and, keeping partial files (-P), rename its
// half-written file over the target.
void kill_rsync(ChildProcess& rsync) {
  rsync.send_signal(SIGSTOP);
  if (has_ended(rsync.pid())) return;  // it ended by itself; its transfer is finishing
  kill_descendants(rsync.pid());
  rsync.send_signal(SIGKILL);
}

}  // namespace

std::shared_ptr<TransferRegistration> TransferRegistration::enter(const std::atomic<bool>* run_stop) {
  std::shared_ptr<TransferRegistration> entry(new TransferRegistration);
  std::lock_guard<std::mutex> guard(registry_mutex);
  if (run_stop && run_stop->load()) return nullptr;
  registered.push_back(entry);
  return entry;
}

TransferRegistration::~TransferRegistration() {
  std::lock_guard<std::mutex> guard(registry_mutex);
  std::erase_if(registered, [](const std::weak_ptr<TransferRegistration>& h) { return h.expired(); });
}

bool TransferRegistration::stopped() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return stopped_;
}

bool TransferRegistration::attach(ChildProcess& rsync) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_) return false;
  rsync_ = &rsync;
  return true;
}

void TransferRegistration::detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  rsync_ = nullptr;
}

bool TransferRegistration::set_cut(std::function<void()> cut) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_) return false;
  cut_ = std::move(cut);
  return true;
}

void TransferRegistration::clear_cut() {
  std::lock_guard<std::mutex> guard(mutex_);
  cut_ = nullptr;
}

void TransferRegistration::stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (stopped_) return;
  stopped_ = true;
  stop_flag_ = true;
  if (rsync_) kill_rsync(*rsync_);
  // A transfer whose rsync has ended is still verifying: its digests are
  // cut too, or a stop would wait for a multi-gigabyte video.
  if (cut_) cut_();
}

void TransferRegistration::stop_all() {
  // Taken under the registry's lock, signalled outside it: a transfer
  // entering or leaving meanwhile never waits for the kills.
  std::vector<std::shared_ptr<TransferRegistration>> snapshot;
  {
    std::lock_guard<std::mutex> guard(registry_mutex);
    for (const auto& handle : registered) {
      if (auto entry = handle.lock()) snapshot.push_back(std::move(entry));
    }
  }
  for (const auto& entry : snapshot) entry->stop();
}

void Copier::kill_all() {
  logger.warning("正在強制終止所有複製程序...");
  TransferRegistration::stop_all();
}

}  // namespace quorvel
