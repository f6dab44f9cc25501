#pragma once
// A run's claim on a folder it writes into (the working folder, the NAS
// folder): the lock file `.quorvel-run-{owner}.lock` in it, held for the
// whole run. The file lists the folders where the run makes staging folders,
// so that a later run removes what a run that died left there, whichever
// card it copies; and a staging folder is removed only when its owner's lock
// is free, so two programs or two runs never remove each other's live one.
//
// Any thread.

#include <string>

namespace quorvel {

// This program's name in staging folder and lock file names: 16 hex digits,
// one per process.
const std::string& own_owner_name();

class FolderClaim {
 public:
  // Claims `folder` (which must exist) for this program. Claims of one program
  // on one folder share one lock file, released with the last of them.
  // Throws std::system_error when the lock file cannot be made.
  explicit FolderClaim(const std::string& folder);
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;

 private:
  std::string key_;
};

// Writes into the lock file of each claim of this program on a folder at or
// above `target_root` that a staging folder of ours is about to be made
// there. Best effort.
void note_staging_target(const std::string& target_root);

// Removes, for every run whose lock file in `folder` is free, the staging
// folders and list files it made where its lock file says, and the lock file.
void remove_dead_runs_leftovers(const std::string& folder);

// Whether the program named `owner` still holds a claim on a folder at or
// above `target_root`.
bool owner_alive(const std::string& owner, const std::string& target_root);

// The owner's name in a staging folder's or list file's name; empty when the
// name has none (a name made by an older version).
std::string owner_of_staging(const std::string& name);

inline const std::string kStagingPrefix = ".quorvel-incoming-";

}  // namespace quorvel
