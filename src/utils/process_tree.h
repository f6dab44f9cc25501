#pragma once
// Finding the processes a child has started, so that a forced stop can end
// all of them at the same instant. rsync runs as three processes (sender,
// generator, receiver); killing only the first lets the receiver notice the
// broken pipe and rename its partial file over the target.
// Any thread may call these.

#include <sys/types.h>

#include <vector>

namespace quorvel {

// Every descendant of `pid` alive at this moment (children first), not `pid`
// itself. Empty when none can be found.
std::vector<pid_t> list_descendants(pid_t pid);

// Freezes the descendants of `root` (SIGSTOP, so none can react to the
// others' end), then kills them (SIGKILL). The root itself is the caller's to
// stop and kill, through its own handle, before and after this call.
void kill_descendants(pid_t root);

}  // namespace quorvel
