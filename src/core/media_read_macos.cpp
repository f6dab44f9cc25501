#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/media_read.h"

namespace quorvel {

namespace {

// macOS has no fadvise: an invalidating msync over a mapping of the whole
// file drops its pages from the unified buffer cache. F_NOCACHE keeps the
// descriptor's own reads out of it.
void evict(int fd) {
  ::fcntl(fd, F_NOCACHE, 1);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  ::msync(map, static_cast<size_t>(st.st_size), MS_INVALIDATE);
  ::munmap(map, static_cast<size_t>(st.st_size));
}

}  // namespace

// The mount table is not needed here: eviction works the same on every file
// system.
const MediaReadPreparer::Device& MediaReadPreparer::device(dev_t id) { return devices_[id]; }

void MediaReadPreparer::drop_device_caches(const std::vector<dev_t>&) {}

// fsync hands each copy to its drive; one F_FULLFSYNC then empties the
// drive's cache onto the medium for the whole batch (it flushes the drive,
// and a transfer's copies all sit in one staging folder).
void MediaReadPreparer::prepare_copies(const std::vector<std::string>& copy_paths) {
  int last = -1;
  for (const std::string& path : copy_paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fsync(fd);
    if (last >= 0) ::close(last);
    last = fd;
  }
  if (last >= 0) {
    ::fcntl(last, F_FULLFSYNC);
    ::close(last);
  }
  for (const std::string& path : copy_paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    evict(fd);
    ::close(fd);
  }
}

void MediaReadPreparer::prepare_open_files(const std::vector<int>& fds) {
  for (int fd : fds) evict(fd);
}

// F_NOCACHE and the invalidated mapping reach every file system here.
std::optional<std::string> MediaReadPreparer::cache_kept(int) { return std::nullopt; }

// F_NOCACHE keeps the reads out of the unified buffer cache, which the
// preparation emptied of the copy.
UniqueFd open_from_medium(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) ::fcntl(fd.get(), F_NOCACHE, 1);
  return fd;
}

ssize_t read_from_medium(int fd, unsigned char* buffer, size_t size) { return ::read(fd, buffer, size); }

// No call starts a range's write-back without waiting for it: the copy's
// own write-back before its check does it all.
void start_write_back(int, off_t, off_t) {}

}  // namespace quorvel
