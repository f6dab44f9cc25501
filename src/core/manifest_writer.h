#pragma once
// One card's checksum manifest of one run, written while the run verifies:
// the line of each verified copy is written to the file as the copy is
// placed, so a stop or a killed program leaves every placed copy listed
// (flush() makes them reach the disk), in the form
// `md5sum -c` reads. At the end the manifest is rewritten once, sorted, with
// each copy where the EXIF re-sort left it.
//
// The file is `{working_folder}/checksums/{stamp}_{card_name}.{algo}` (a
// free numbered name when taken), made with the first line: a card that
// verified nothing has none. add() from any thread; the rest from the
// card's date group.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/checksum_manifest.h"
#include "core/exif_organizer.h"

namespace quorvel {

class ManifestWriter {
 public:
  // `card_name` must already be a safe folder name.
  ManifestWriter(std::string working_folder, std::string stamp, std::string card_name, std::string algo);
  ~ManifestWriter();
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;

  // A verified copy (absolute path, card's digest), written to the file at once.
  void add(const ManifestEntry& entry);
  // Writes out what is waiting and makes it reach the disk.
  void flush();
  // Once: the manifest rewritten whole with `moves` followed, sorted, and
  // closed ("已寫入校驗清單" with its path). Later adds are not kept.
  void finish(const Moves& moves);
  // Whether a write failed (an ERROR line "無法寫入校驗清單" said so).
  bool failed() const;
  // Where the manifest is; empty before its first batch and after a failure.
  std::string path() const;

 private:
  bool write_pending();  // under mutex_
  bool open_file();      // under mutex_
  void fail(const std::string& why);  // under mutex_

  const std::string working_folder_;
  const std::string stamp_;
  const std::string card_name_;
  const std::string algo_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<ManifestEntry> all_;
  size_t written_ = 0;  // of all_, already in the file
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  bool finished_ = false;
  size_t outside_ = 0;  // entries outside the working folder, left out
};

}  // namespace quorvel
