#pragma once
// Keeps the C library's allocator near what the program really holds.
//
// glibc gives each thread that allocates an arena of its own (up to eight per
// core) and keeps what a thread frees there for that thread's later use; and
// once a large block is freed it raises the size from which blocks are mapped
// apart, so later large blocks stay in the arenas too. A backup's threads
// (cards, copy checks, pools) then leave tens of megabytes behind that
// nothing uses again. They allocate little (records and names; the large
// reads have buffers of their own), so two shared arenas cost them nothing
// measurable.
//
// Call once at start, before any other thread runs. Does nothing where the
// allocator is not glibc's.

namespace quorvel {

void limit_allocator_arenas();

}  // namespace quorvel
