#pragma once
// An advisory whole-file lock (flock) held for as long as the FileLock lives.
// flock locks belong to an open file, so two FileLocks on one file conflict
// even within one process, and the system lets go of them when the process
// ends, however it ends: a lock that is free means its owner is gone.
//
// A FileLock belongs to one thread at a time.

#include <optional>
#include <string>

namespace quorvel {

class FileLock {
 public:
  enum class Mode { kOpenExisting, kCreate };
  // Takes the exclusive lock on `path` without waiting. Absent when another
  // holder has it (*error is then 0) or the file cannot be opened or locked
  // (*error holds errno).
  static std::optional<FileLock> try_take(const std::string& path, Mode mode, int* error);
  // Makes `path` and holds its lock, so that nobody ever finds it there
  // unlocked: made under a passing name that nobody takes for a lock file,
  // locked, then renamed into place. Absent with *error set on failure.
  static std::optional<FileLock> create_held(const std::string& path, int* error);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock();  // releases the lock (the file stays)
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  int fd() const { return fd_; }
  // Whether `path_name` still names the locked file (a lock file another
  // sweep removed, and that was made anew, is another file).
  bool still_named(const std::string& path_name) const;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvel
