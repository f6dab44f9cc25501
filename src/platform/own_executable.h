#pragma once
// Where the running program's own file lies, and whether that is inside a
// given folder: how the program tells a run from its build tree from an
// installed copy.

#include <filesystem>

namespace quorvel {

// The running program's executable with every link resolved; empty when the
// system cannot tell. Any thread.
std::filesystem::path own_executable();

// Whether `file` lies inside `folder` at any depth, comparing whole path
// components after resolving links and "." / ".." in both (so /a/build2/x
// is not inside /a/build). False when either is empty or the folder does not
// exist.
bool lies_within(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace quorvel
