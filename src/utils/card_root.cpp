/*
 * Pins a card's root folder by an open descriptor and recognises it later by the device and inode
 * read from that descriptor.
 */
#include "utils/card_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {

CardRoot::CardRoot(const std::string& mount_point) : mount_point_(mount_point) {
  fd_ = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd_ < 0) {
    error_ = strerror(errno);
  } else if (fstat(fd_, &st) != 0) {
    error_ = strerror(errno);
    close(fd_);
    // A folder whose identity cannot be read counts as not open.
    fd_ = -1;
  } else {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

CardRoot::~CardRoot() {
  if (fd_ >= 0) close(fd_);
}

bool CardRoot::still_mounted() const {
  struct stat st;
  return fd_ >= 0 && stat(mount_point_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

bool CardRoot::writable() const { return write_refusal() == 0; }

int CardRoot::write_refusal() const {
  if (fd_ < 0) return EBADF;
  // With flags 0 the check uses the real user and group IDs, not the effective ones.
  return faccessat(fd_, ".", W_OK, 0) == 0 ? 0 : errno;
}

}  // namespace quorvel
