#pragma once
// Starting a child process: the part that differs by system. Internal to
// ChildProcess (utils/child_process.h), which prepares everything a spawn
// needs, so that nothing here allocates between fork and exec.
//
// A child asked to end with us is killed by the system when this program
// ends, however it ends (SIGKILL included): on Linux the child asks the
// kernel for a parent-death signal before it runs the program; macOS has none,
// so a small watcher process of ours kills the child when we are gone.

#include <sys/types.h>

namespace quorvel {

struct SpawnRequest {
  const char* program = nullptr;  // argv[0]: looked up on PATH when it has no '/'
  char* const* argv = nullptr;    // ends with nullptr
  char* const* envp = nullptr;    // ends with nullptr
  int output_fd = -1;             // becomes standard output; -1: /dev/null
  bool merge_stderr = true;       // standard error to where standard output goes, else /dev/null
  bool lower_priority = false;
  bool ends_with_us = true;
};

struct SpawnedChild {
  pid_t pid = -1;
  // The macOS watcher that kills the child when we end; -1 for none.
  pid_t watcher = -1;
};

// Starts the child with standard input from /dev/null and none of our other
// descriptors. 0 on success, else the errno value saying why it did not start.
int spawn_child(const SpawnRequest& request, SpawnedChild* spawned);

// Ends and reaps the watcher of a child that has ended. Called before the
// child is reaped: while it is unreaped its pid cannot name another process,
// so the watcher never kills a stranger. Nothing for -1.
void end_watcher(pid_t watcher);

}  // namespace quorvel
