#pragma once
// The hidden folder in a target where one transfer's copies land before they
// are trusted: rsync writes into it, and only a copy that verified (or, with
// checksums off, arrived whole) is renamed to its name in the target, never
// over another file. What is left in it when the transfer ends (a half file
// of a stop, a copy that failed verification, rsync's temporaries) goes with
// the folder.
//
// Owned by one transfer. place() may be called from the transfer's
// verifying thread while the transfer's own thread runs rsync; placing is
// serialised class-wide, so two transfers into one folder never take the
// same name.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

#include "core/name_case.h"

namespace quorvel {

class StagingArea {
 public:
  // Creates `<target_root>/.quorvel-incoming-{owner}-XXXXXX` (and
  // target_root), after removing such folders and their list files that no
  // running transfer owns (core/folder_claim.h). Throws std::system_error
  // when it cannot be created.
  explicit StagingArea(const std::string& target_root);
  ~StagingArea();  // removes the folder, everything still in it, and the list file
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;

  const std::string& path() const { return path_; }
  // Where the transfer's list of files goes: beside the folder, so that
  // whatever removes a dead run's folder removes its list too.
  std::string list_path() const;
  // Where the copy of `relative` lands.
  std::string staged(const std::string& relative) const;

  struct Placed {
    std::string name;        // below the target root: where the copy now is
    bool duplicate = false;  // the target already held the same bytes; the copy was dropped
  };
  // Moves the landed copy of `relative` to `preferred` below the target root,
  // or, when a different file is (or has just come) there, to the next free
  // numbered name (IMG_0001_1.JPG). Folders that exist in another case (on
  // a target that compares names without case) are named as they are held. Absent with `error` set on failure,
  // also when the target root is no longer the folder it was.
  std::optional<Placed> place(const std::string& relative, const std::string& preferred, std::string& error);

 private:
  std::string target_root_;
  std::string path_;
  std::optional<std::pair<dev_t, ino_t>> root_identity_;  // the target root when the area was made
  HeldCase held_case_;  // guarded by the class-wide placing lock
};

}  // namespace quorvel
