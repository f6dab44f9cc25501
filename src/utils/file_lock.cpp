/*
 * Keeps an flock for as long as the object holding its descriptor lives. try_take opens and locks
 * without waiting; create_held runs it on a passing name, then renames the locked file into place,
 * and the lock stays with the file under its new name. Moving hands the descriptor on, with -1
 * marking an object that has nothing left to close.
 */
#include "utils/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace quorvel {

namespace {

bool lock_now(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

std::optional<FileLock> FileLock::try_take(const std::string& path, Mode mode, int* error) {
  *error = 0;
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
  // lock past our close; O_NOFOLLOW makes the open fail on a link.
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::kCreate ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    *error = errno;
    return std::nullopt;
  }
  if (!lock_now(fd)) {
    *error = errno == EWOULDBLOCK ? 0 : errno;
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

std::optional<FileLock> FileLock::create_held(const std::string& path, int* error) {
  std::random_device random;
  // A sweep may take and remove the passing file before we lock it: then
  // the rename finds nothing, and we start again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string passing = path + ".new" + std::to_string(random());
    auto lock = try_take(passing, Mode::kCreate, error);
    if (!lock) return std::nullopt;
    if (::rename(passing.c_str(), path.c_str()) == 0) return lock;
    *error = errno;
    if (*error != ENOENT) {
      ::unlink(passing.c_str());
      return std::nullopt;
    }
  }
  return std::nullopt;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Device and inode together identify a file; lstat keeps a link to the locked file from counting.
bool FileLock::still_named(const std::string& path_name) const {
  struct stat held {}, named {};
  return ::fstat(fd_, &held) == 0 && ::lstat(path_name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace quorvel
