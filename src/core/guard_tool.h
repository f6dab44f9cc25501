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

// Runs argv with the limit. keep_stderr: the tool's error output goes into
// `output` too; otherwise it is discarded. stop may be null.
GuardToolRun run_guard_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            bool keep_stderr, const std::atomic<bool>* stop);

}  // namespace quorvel
