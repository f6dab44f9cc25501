#pragma once
// The one way the system runs an outside program to its end: an argument
// vector (never a shell), output read while the child runs (kept whole, or
// handed on line by line), an optional time limit, an optional stop signal,
// and one account of how it ended.
//
// The child is always reaped before the call returns, except one that was
// ended and still did not go within its grace (held in the kernel by a read
// of a card that stopped answering, which no signal interrupts): that one is
// reaped on a thread of its own, and the call returns all the same.
//
// No shared state; any thread may call it. The callbacks run on the calling
// thread. On Linux the child is started on the calling thread and ends with
// it (utils/child_process.h): call from a thread that outlives the run.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "utils/child_process.h"

namespace quorvel {

// A span beyond any real run: no limit.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::milliseconds::max();

struct RunOptions {
  SpawnOptions spawn;
  // Counted from the start: a child still running then is ended (kTimedOut).
  std::chrono::milliseconds limit = kNoTimeLimit;
  // Set from another thread: the child is ended (kStopped). May be null.
  const std::atomic<bool>* stop = nullptr;
  // Each line of output as soon as it is complete (utils/output_lines.h:
  // cut at CR or LF, bytes as printed, empty lines dropped); the output is
  // then not kept in `output`. A handler that throws ends the child
  // (kReadFailed, with its message as the error).
  std::function<void(const std::string& line)> on_line;
  // The output has ended, or reading it was given up: after the last line.
  std::function<void()> on_output_end;
  // Right after the start, and right before the child is reaped or handed to
  // its reaper: whoever may signal it from another thread (a forced stop)
  // holds it only in between.
  std::function<void(ChildProcess&)> on_start;
  std::function<void()> on_finish;
  // How the child is ended on a stop, the time limit or a failed read;
  // by default `end_process_tree`.
  std::function<void(ChildProcess&)> end;
  // How long a child gets to exit once its output has ended; then it is
  // ended (kTimedOut).
  std::chrono::milliseconds exit_grace = kNoTimeLimit;
  // How long a child ended on the time limit or a failed read, and one
  // ended on a stop, gets to go (its remaining output is still read
  // meanwhile) before it is left to its reaper. A killed child goes at once
  // unless the kernel holds it: these only bound that case.
  std::chrono::milliseconds kill_grace = std::chrono::seconds(5);
  std::chrono::milliseconds stop_grace = std::chrono::seconds(1);
};

struct ProcessResult {
  enum class Outcome {
    kExited,       // ran to its own end
    kTimedOut,     // ended at the time limit, or when it did not exit after its output; output is partial
    kStopped,      // ended on the stop signal
    kReadFailed,   // its output could not be read or a line handler threw; ended; error says why
    kStartFailed,  // not started: error names the program and the reason, start_errno is the reason
  };
  Outcome outcome = Outcome::kStartFailed;
  // Once reaped: the exit status, or the negated number of the signal that
  // ended it.
  int exit_status = 0;
  bool reaped = false;        // false: ended, but left to its reaper (see above)
  // The output was read to its end. Not so when the child ended while
  // something it started still held its output open: what that one writes
  // is not waited for.
  bool output_ended = false;
  pid_t pid = -1;
  int start_errno = 0;
  std::string output;  // everything it printed, when no line handler took it
  std::string error;

  // Ran to its own end with status 0.
  bool succeeded() const { return outcome == Outcome::kExited && exit_status == 0; }
};

// A stop already asked for starts nothing (kStopped, pid -1).
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options);

// Ends a child and everything it started at the same instant: the child is
// frozen so it can start nothing more, its descendants are killed, then it.
void end_process_tree(ChildProcess& child);

// The common case: output kept whole, a time limit, nothing else.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const SpawnOptions& spawn = {});

}  // namespace quorvel
