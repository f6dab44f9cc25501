#pragma once
// How a target file system compares names. exFAT and FAT (every camera
// card, many working disks) and a default macOS volume take IMG_0001.JPG
// and img_0001.jpg for one name; ext4 and most NAS shares take them for two.
//
// No state; any thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Whether the file system holding `folder` (which must exist) compares
// names without case, asked of the file system itself: a probe file is made
// there and looked up under its name in the other case. False when it
// cannot be told.
bool names_ignore_case(const std::string& folder);

// `name` folded as such a file system compares names (ASCII letters; camera
// names use no others).
std::string fold_case(const std::string& name);

// Spells paths below one folder the way its file system holds them. On a
// target that compares names without case, a folder made earlier as
// DCIM/100canon is where DCIM/100CANON/IMG_1.JPG lands, and a manifest must
// name it as it is (a copy of the list on a share that tells case apart
// would miss it otherwise). Each folder is listed once and remembered: use
// one object for one transfer. Not thread-safe.
class HeldCase {
 public:
  explicit HeldCase(std::string root) : root_(std::move(root)) {}
  // `relative` with each part that exists below the root under another
  // case spelt as it is held there; the parts from the first that does not
  // exist on are kept as given. On a file system that tells case apart,
  // `relative` unchanged.
  std::string spell(const std::string& relative);
  // Forgets the listings, after folders were made below the root.
  void forget();

 private:
  const std::vector<std::string>& listing(const std::string& folder);
  bool ignores_case();

  std::string root_;
  std::optional<bool> ignores_case_;
  std::map<std::string, std::vector<std::string>> listings_;  // by folder below the root
};

}  // namespace quorvel
