#pragma once
// Running a short tool whose answer a run waits for (the copy guard's df,
// smartctl, iostat, dmesg; rsync's version): an argument vector, the C locale,
// a time limit, output read while the tool runs, and a stop signal that ends
// the wait at once (the child is killed and reaped).
//
// No state; any thread may call it.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace quorvel {

struct GuardToolRun {
  enum class Outcome {
    kExited,    // exit_status holds the status
    kNotRun,    // the tool could not be started (missing, not executable)
    kTimedOut,  // killed after the time limit
    kStopped,   // killed because the stop signal was set
  };
  Outcome outcome = Outcome::kNotRun;
  int exit_status = 0;
  std::string output;  // standard output (and error, when kept), as valid UTF-8
  std::string error;   // why it did not run or did not end

  // A text for the diagnostics: the error, or the exit status.
  std::string failure_text() const;
};

// What the guard's tools need that a desktop user may lack.
struct ToolRights {
  bool is_admin = false;               // root: may read disks' SMART data
  bool kernel_log_restricted = false;  // dmesg only for administrators
  static ToolRights of_this_process();
};

// Why a tool gave no reading, in words a person reads ("需要系統管理員權限",
// "逾時未回應", …); the tool's own words belong in the diagnostics.
std::string unusable_reason(const std::string& tool, const GuardToolRun& run, const ToolRights& rights);

// The program to run for a system tool: by name when PATH finds it, else
// from /usr/sbin or /sbin (smartctl lies there, and a desktop user's PATH
// leaves them out).
std::string system_tool(const std::string& name);

// Runs argv with the limit. keep_stderr: the tool's error output goes into
// `output` too; otherwise it is discarded. stop may be null.
GuardToolRun run_guard_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            bool keep_stderr, const std::atomic<bool>* stop);

}  // namespace quorvel
