#pragma once
// The class-wide registry of running transfers (and DNG converters, which
// a stop ends the same way), through which Copier::kill_all reaches every
// one of them. A transfer enters it before it
// plans anything and leaves it with its result, so a stop finds it whatever
// it is doing: planning (its rsync then never starts), running rsync (killed)
// or verifying after rsync (the verification is cut).
//
// Internal to the copier. The transfer's own threads call the members;
// stop_all may run on any thread and never waits for a process.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class ChildProcess;

class TransferRegistration {
 public:
  // Enters the registry in one step with the check of `run_stop` (may be
  // null): absent, and nothing entered, once a stop was asked. A stop sets
  // the run's signal before it takes the registry, so a transfer is either
  // refused here or met by that stop.
  static std::shared_ptr<TransferRegistration> enter(const std::atomic<bool>* run_stop);
  ~TransferRegistration();  // leaves the registry
  TransferRegistration(const TransferRegistration&) = delete;
  TransferRegistration& operator=(const TransferRegistration&) = delete;

  // Whether a stop has met this transfer.
  bool stopped() const;
  // The same as a flag for long reads to look at between reads.
  const std::atomic<bool>* stop_flag() const { return &stop_flag_; }
  // rsync has started: false when a stop came first (the caller ends it).
  bool attach(ChildProcess& rsync);
  // rsync is reaped: no stop may signal its id from here on.
  void detach();
  // After rsync, how a stop cuts the verification: false when a stop came
  // first. `cut` runs under this registration's lock and must not block.
  bool set_cut(std::function<void()> cut);
  void clear_cut();

  // Marks every registered transfer stopped, kills each running rsync with
  // the processes it started, and cuts each verification. Waits for none.
  static void stop_all();

 private:
  TransferRegistration() = default;
  void stop();

  mutable std::mutex mutex_;  // guards the members below
  bool stopped_ = false;
  ChildProcess* rsync_ = nullptr;
  std::function<void()> cut_;
  std::atomic<bool> stop_flag_{false};
};

}  // namespace quorvel
