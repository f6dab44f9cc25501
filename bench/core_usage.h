#pragma once
// Where the cores go while a backup runs: samples /proc every few tens of
// milliseconds for the backup process's threads, the rsync processes below
// it, the FUSE drivers of the cards, the whole machine's CPU and one disk,
// then says per role how much CPU it used, how long it was runnable but
// waiting for a CPU, and how often it was seen running, waiting for a device
// or waiting for another thread. Linux only; root
// reads every thread's current system call.
//
// Threads of the backup process get a role from what they are seen doing
// most: reading a card file (hashing the source), reading a copy (hashing
// the copy), fdatasync (flushing the copy), fadvise (evicting), reading a
// pipe (the transfer reading rsync's output). rsync processes are told apart
// by depth: the one the backup started is the sender, its child the
// generator, the grandchild the receiver.
//
// start/stop and the reports are called from one thread; the sampling runs
// on a thread of its own in between.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::bench {

class CoreUsageSampler {
 public:
  struct Options {
    pid_t root = 0;                         // the backup process
    std::vector<pid_t> drivers;             // FUSE driver processes of the cards
    std::vector<std::string> card_folders;  // mount points: reads below them are card reads
    std::string target_folder;              // reads below it are reads of the copies
    std::string disk = "vda";               // the block device that holds cards and target
    std::vector<std::string> card_devices;  // the cards' own block devices ("loop3")
    std::chrono::milliseconds period{40};
  };

  explicit CoreUsageSampler(Options options);
  ~CoreUsageSampler();  // stop()
  CoreUsageSampler(const CoreUsageSampler&) = delete;
  CoreUsageSampler& operator=(const CoreUsageSampler&) = delete;

  void start();
  // Ends the sampling; call after the root process has ended (it keeps the
  // last figures seen of every thread).
  void stop();

  // A table per role and the machine's totals.
  std::string summary() const;
  // One row per second: busy cores, disk traffic, CPU per role, what the
  // verification threads were doing.
  std::string timeline() const;

 private:
  struct Thread {
    std::string role;      // filled in after sampling
    std::string group;     // "backup", "rsync sender", ..., "FUSE driver"
    double base_cpu = -1;  // CPU seconds when first seen: 0 for threads born in the run
    double cpu_seconds = 0;
    // From schedstat: time on a CPU, and time runnable but waiting for one
    // (other work on the machine); with their values when first seen.
    double base_run = 0, run_seconds = 0;
    double base_queue = 0, queue_seconds = 0;
    std::map<std::string, int> seen;  // activity -> samples
  };
  struct Second {
    int samples = 0;
    double busy_ticks = 0, iowait_ticks = 0, all_ticks = 0;
    double read_mb = 0, write_mb = 0, disk_busy_ms = 0;
    std::map<std::string, double> cpu;    // group or role -> CPU seconds (filled in later)
    std::map<std::string, int> activity;  // backup activity -> thread samples
    double ours = 0;                      // CPU seconds of everything sampled
  };
  struct MachineTicks {
    double user = 0, system = 0, iowait = 0, idle = 0, steal = 0, other = 0;
  };
  struct DiskCounters {
    double read_sectors = 0, write_sectors = 0, busy_ms = 0;
  };

  void loop();
  void sample();
  void sample_task(pid_t pid, pid_t tid, const std::string& group, bool born_in_run, Second& second);
  std::string backup_activity(pid_t pid, pid_t tid, char state) const;
  static MachineTicks read_machine();
  DiskCounters read_disk(const std::string& name) const;
  void assign_roles();

  Options options_;
  std::atomic<bool> stopping_{false};
  std::thread sampler_;
  std::chrono::steady_clock::time_point started_;
  double finished_after_ = 0;
  bool roles_assigned_ = false;

  // Written by the sampling thread only while it runs; read after stop().
  std::map<pid_t, Thread> threads_;                                  // by thread id
  std::map<pid_t, std::vector<std::pair<int, double>>> thread_cpu_;  // tid -> (second, cumulative CPU)
  double root_cpu_seconds_ = 0;  // the whole backup process, ended threads included
  std::vector<Second> seconds_;
  MachineTicks machine_first_, machine_last_;
  DiskCounters disk_first_, disk_last_;
  double card_read_first_ = 0;  // sectors read from the card devices
  int samples_ = 0;
};

}  // namespace quorvel::bench
