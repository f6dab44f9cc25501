#pragma once
// What one transfer is to do with each listed file, decided before rsync
// starts: a file whose copy is already in the target is left alone; a file
// whose name in the target holds a different file is copied under a free
// name beside it; nothing in the target is ever replaced.
// Built and read by the transfer's own thread.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/damage_notes.h"

namespace quorvel {

struct PlannedFile {
  enum class State {
    kRefused,   // its name cannot be given to rsync (a line break in it)
    kComplete,  // a complete copy is already in the target, under `target_name`
    kToCopy,    // to be copied; `target_name` is the first free name when planned
  };
  State state = State::kToCopy;
  std::string source_path;  // as listed
  std::string relative;     // below source and target root, as rsync prints it
  std::string target_name;  // below the target root
  int64_t size = -1;        // the card's file when planned; -1 when unreadable
  time_t mtime = 0;
  int64_t change_ns = 0;    // its status change time: any write to the card file moves it
  std::string digest;       // kComplete: the card file's, which the copy's bytes gave too
};

struct TransferPlan {
  std::vector<PlannedFile> files;  // in list order
  std::string list_text;           // rsync's --files-from text for the files to copy
  size_t to_copy = 0;
};

// Looks at every listed file and the target. A file there under the file's
// name or a numbered one counts as its copy only when its bytes are proven
// the card file's: both are hashed with `algo`, read from their media, where
// the sizes agree. A copy of the same size and second with other bytes is
// named in an ERROR, once, unless its manifest vouches for it, as `damage`
// tells (core/damage_notes.h; its algo is `algo`). `stop` (may be null)
// cuts the reads short.
TransferPlan plan_transfer(const std::string& source_root, const std::string& target_root,
                           const std::vector<std::string>& file_list, const std::string& algo = "md5",
                           const std::atomic<bool>* stop = nullptr, DamageCheck damage = {});

// The name a listed file goes by: its path below source_root, or the path
// itself when it is not below it.
std::string relative_entry(const std::string& file, const std::string& source_root);

// The room a transfer of `file_list` would take on a target file system
// that allocates in units of `unit` bytes, estimated before it starts
// without reading a byte: the files for which no name in the target has a
// file of their size, each rounded up to whole units (an exFAT disk with
// large clusters gives a small photo a whole cluster), and a few units for
// the folders, the staging folder and the lists. Logs nothing.
int64_t bytes_to_copy(const std::string& source_root, const std::string& target_root,
                      const std::vector<std::string>& file_list, int64_t unit = 1);

// Whether two files hold the same bytes, read from their media (not from
// the page cache). False when either cannot be read.
bool same_bytes(const std::string& a, const std::string& b);

// Removes what a killed run left in the target: rsync's temporary file of
// any listed name, beside where that file belongs. Never a file that is
// itself listed. Logs a WARNING for each.
void remove_rsync_leftovers(const std::string& target_root, const TransferPlan& plan);

}  // namespace quorvel
