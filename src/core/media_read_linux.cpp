#include <fcntl.h>
#include <unistd.h>

#include "core/media_read.h"

namespace quorvel {

namespace {

void flush_and_evict(const std::string& path, bool flush) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Dirty pages cannot be evicted: the copy must reach its device first.
  if (flush) ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

}  // namespace

void flush_to_device(const std::string& copy_path) {
  int fd = ::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::close(fd);
}

void prepare_media_read(const std::string& source_path, const std::string& copy_path) {
  flush_and_evict(copy_path, true);
  flush_and_evict(source_path, false);
}

}  // namespace quorvel
