#pragma once
// A card's root folder, held open for the length of one build of the card.
// The walk of a new card takes seconds; meanwhile the card may be pulled, or
// swapped for another of the same label that mounts at the same path. The
// open folder is the card that was walked whatever happens to the path, so
// SN.txt is written through it, and only after the path was found to lead
// to it still. One object per build; not shared between threads.

#include <sys/types.h>

#include <string>

namespace quorvel {

class CardRoot {
 public:
  explicit CardRoot(const std::string& mount_point);
  ~CardRoot();
  CardRoot(const CardRoot&) = delete;
  CardRoot& operator=(const CardRoot&) = delete;

  // False when the folder could not be opened; error() says why.
  bool is_open() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // The open folder, for the *at() calls.
  int fd() const { return fd_; }

  // Whether the mount point still leads to this folder (same device and
  // inode): false once the card was pulled or another took its place.
  bool still_mounted() const;
  // Whether the process may create files in it.
  bool writable() const;
  // Why it may not: EROFS (a write-protected card), EACCES or EPERM (no
  // permission), or another errno; 0 when it may.
  int write_refusal() const;

 private:
  std::string mount_point_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string error_;
};

}  // namespace quorvel
