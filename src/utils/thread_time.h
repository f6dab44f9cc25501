#pragma once
// The calling thread's own account of its time, apart from what the system
// gave to other work meanwhile: what the window's queue poll budgets and
// reports, and what its benchmark reads the same way.

namespace quorvel {

// Processor time the calling thread has used, in milliseconds.
double thread_cpu_ms();

// How long the calling thread has waited, runnable, for a core since it
// started, from the scheduler's own account; 0 where the system keeps none.
// Allocates nothing: the poll's allocations would meet the run's threads at
// the allocator's locks.
double thread_run_wait_ms();

}  // namespace quorvel
