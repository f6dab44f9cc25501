#pragma once
// The marked names under which a transfer keeps a copy it cannot vouch for,
// beside the photo's own name, which only ever holds a verified copy. No
// later step (manifests, re-sort, DNG, NAS) takes such a file for a photo.

#include <string>

namespace quorvel {

// Added to the name of a copy whose digest differed from the card's, kept
// only when the card is gone before the transfer settles: the card's read
// may have been the bad one, but the copy must not pass for a good one.
inline constexpr const char* kDiffersSuffix = ".mismatch";
// Added to the name of a copy that arrived whole but could not be verified
// because the card went first: the photo's own name only ever holds a
// verified copy. The next run with the card verifies one under the real
// name and then removes this one when its bytes are the same.
inline constexpr const char* kUnverifiedSuffix = ".unverified";

// Whether `name` is such a kept copy's.
inline bool is_kept_copy_name(const std::string& name) {
  for (const std::string suffix : {kDiffersSuffix, kUnverifiedSuffix}) {
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

}  // namespace quorvel
