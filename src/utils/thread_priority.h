#pragma once
// Background work yields to the window. Work that fills the cores for long
// (the DNG converter) is lowered: it still takes every cycle the window
// leaves idle, but the window's thread no longer waits behind it for a core.
// The card's copy and its check are not: they mostly wait for the card, and
// lowered, any other busy program held the card's reads back.
//
// On Linux a nice value raised by kBackgroundNiceSteps, which applies per
// thread there; on macOS the utility quality-of-service class.

#include <optional>

namespace quorvel {

inline constexpr int kBackgroundNiceSteps = 10;

// Lowers the calling thread's priority for the rest of its life, to the
// background level (again on a thread already there: no change). Threads and
// processes it starts inherit the level. Best effort: a thread that cannot be
// lowered runs on as it was.
void lower_this_thread_priority();

// The nice value of background work: the main thread's raised by
// kBackgroundNiceSteps, at most 19; absent when it cannot be read. A child
// process asked to run as background work starts at it (Linux; on macOS its
// spawn sets the class).
std::optional<int> background_nice_value();

}  // namespace quorvel
