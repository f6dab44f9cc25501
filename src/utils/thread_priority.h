#pragma once
// Background work yields to the window. The transfer's rsync and its
// verification threads use most of the cores during a backup; lowered, they
// still take every cycle the window leaves idle, but the window's thread no
// longer waits behind them for a core.
//
// On Linux a nice value raised by kBackgroundNiceSteps, which applies per
// thread there; on macOS the utility quality-of-service class.

#include <spawn.h>

#include <functional>

namespace quorvel {

inline constexpr int kBackgroundNiceSteps = 10;

// Lowers the calling thread's priority for the rest of its life, to the
// background level (again on a thread already there: no change). Threads and
// processes it starts inherit the level. Best effort: a thread that cannot be
// lowered runs on as it was.
void lower_this_thread_priority();

// Runs `spawn` (a posix_spawn with `attr`) so that the process it starts,
// and every process that one starts, runs at background priority. posix_spawn
// offers no step between fork and exec: on Linux its child inherits the nice
// value of the thread that spawns it, so `spawn` runs on a short-lived thread
// lowered first; on macOS the class is set in `attr`. Returns what `spawn`
// returned.
int spawn_at_background_priority(posix_spawnattr_t* attr, const std::function<int()>& spawn);

}  // namespace quorvel
