#pragma once
// How a target file system compares names. exFAT and FAT (every camera
// card, many working disks) and a default macOS volume take IMG_0001.JPG
// and img_0001.jpg for one name; ext4 and most NAS shares take them for two.
//
// No state; any thread.

#include <string>

namespace quorvel {

// Whether the file system holding `folder` (which must exist) compares
// names without case, asked of the file system itself: a probe file is made
// there and looked up under its name in the other case. False when it
// cannot be told.
bool names_ignore_case(const std::string& folder);

// `name` folded as such a file system compares names (ASCII letters; camera
// names use no others).
std::string fold_case(const std::string& name);

}  // namespace quorvel
