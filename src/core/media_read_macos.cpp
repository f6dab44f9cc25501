#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/media_read.h"

namespace quorvel {

namespace {

// macOS has no fadvise. F_FULLFSYNC puts the copy on the medium; an
// invalidating msync over a mapping of the whole file drops its pages from the
// unified buffer cache, and F_NOCACHE keeps this descriptor's own reads out
// of it.
void flush_and_evict(const std::string& path, bool flush) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fcntl(fd, F_NOCACHE, 1);
  if (flush) ::fcntl(fd, F_FULLFSYNC);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      ::msync(map, static_cast<size_t>(st.st_size), MS_INVALIDATE);
      ::munmap(map, static_cast<size_t>(st.st_size));
    }
  }
  ::close(fd);
}

}  // namespace

void flush_to_device(const std::string& copy_path) {
  int fd = ::open(copy_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fcntl(fd, F_FULLFSYNC);
  ::close(fd);
}

void prepare_media_read(const std::string& source_path, const std::string& copy_path) {
  flush_and_evict(copy_path, true);
  flush_and_evict(source_path, false);
}

}  // namespace quorvel
