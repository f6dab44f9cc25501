#pragma once
// The calling thread's buffer for large reads (the digests' megabyte reads).
// Kept for the thread's life and mapped apart from the heap: a fresh
// megabyte per file would be kept by the C library in one arena per thread,
// tens of megabytes over the threads of a backup, and the mapping goes back
// to the system whole when the thread ends.

#include <cstddef>

namespace quorvel {

// At least `size` bytes, valid on this thread until its next call here.
// Throws std::bad_alloc when the system gives no memory.
unsigned char* thread_read_buffer(size_t size);

}  // namespace quorvel
