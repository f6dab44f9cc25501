#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "core/media_read.h"
#include "platform/linux_parsers.h"
#include "utils/logger.h"

namespace quorvel {

namespace {

// Copies held open at once while a batch is written back: a card of small
// photos can hand over thousands in one batch.
constexpr size_t kHeldOpen = 256;

struct OpenFile {
  int fd = -1;
  dev_t device = 0;
};

OpenFile open_file(const std::string& path) {
  OpenFile file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (file.fd >= 0 && ::fstat(file.fd, &st) == 0) file.device = st.st_dev;
  return file;
}

// Dirty pages cannot be evicted: a copy must have reached its device first.
void evict(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

// The mount a device number belongs to; the last one mounted is the one seen.
std::optional<MountRecord> mount_of(dev_t device) {
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<MountRecord> found;
  for (MountRecord& record : parse_mountinfo(text.str())) {
    if (record.major_minor == id) found = std::move(record);
  }
  return found;
}

bool is_fuse(const std::string& fs_type) { return fs_type == "fuseblk" || fs_type.rfind("fuse", 0) == 0; }

std::mutex warned_mutex;              // guards warned_mounts
std::set<std::string> warned_mounts;  // mount points already told about

void warn_once(const std::string& mount_point, const std::string& source) {
  std::lock_guard<std::mutex> guard(warned_mutex);
  if (warned_mounts.insert(mount_point).second) {
    logger.warning("無法清除 " + mount_point + " 的裝置快取 (" + source + ")，校驗可能讀到快取中的資料");
  }
}

bool can_open_block_device(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A FUSE driver (exFAT and NTFS on kernels without their own driver) reads
// its device through the device's page cache: the blocks rsync read stay
// there after the file's own pages are gone.
void drop_device_cache(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Starts the write-back of every copy before waiting for any, so the
// device works through the batch at once. Then one syncfs per file system
// waits for it and puts the batch (allocations too) on the medium, instead
// of a journal commit per file; a lone copy needs no more than its own
// fdatasync. A FUSE driver is asked per file, since it may hold what it
// wrote to itself.
void write_back(const std::vector<OpenFile>& copies, const std::function<bool(dev_t)>& on_fuse) {
  std::map<dev_t, size_t> per_device;
  for (const OpenFile& copy : copies) {
    start_write_back(copy.fd, 0, 0);
    ++per_device[copy.device];
  }
  std::set<dev_t> synced;
  for (const OpenFile& copy : copies) {
    if (on_fuse(copy.device) || per_device[copy.device] == 1) {
      ::fdatasync(copy.fd);
    } else if (synced.insert(copy.device).second) {
      ::syncfs(copy.fd);
    }
  }
}

}  // namespace

const MediaReadPreparer::Device& MediaReadPreparer::device(dev_t id) {
  auto known = devices_.find(id);
  if (known != devices_.end()) return known->second;
  Device device;
  if (std::optional<MountRecord> mount = mount_of(id); mount && is_fuse(mount->fs_type)) {
    device.fuse = true;
    device.mount_point = mount->mount_point;
    device.source = mount->source;
    if (can_open_block_device(mount->source)) device.cache = mount->source;
  }
  return devices_.emplace(id, std::move(device)).first->second;
}

// After the files' own pages: the FUSE driver may re-read blocks into the
// device cache while its file pages are dropped.
void MediaReadPreparer::drop_device_caches(const std::vector<dev_t>& ids) {
  for (dev_t id : std::set<dev_t>(ids.begin(), ids.end())) {
    const Device& d = device(id);
    if (!d.cache.empty()) {
      drop_device_cache(d.cache);
    } else if (d.fuse) {
      warn_once(d.mount_point, d.source);
    }
  }
}

std::optional<std::string> MediaReadPreparer::cache_kept(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const Device& d = device(st.st_dev);
  if (d.fuse && d.cache.empty()) return d.mount_point;
  return std::nullopt;
}

void MediaReadPreparer::prepare_copies(const std::vector<std::string>& copy_paths) {
  std::vector<dev_t> seen;
  for (size_t start = 0; start < copy_paths.size(); start += kHeldOpen) {
    std::vector<OpenFile> copies;
    for (size_t i = start; i < std::min(copy_paths.size(), start + kHeldOpen); ++i) {
      OpenFile copy = open_file(copy_paths[i]);
      if (copy.fd >= 0) copies.push_back(copy);
    }
    write_back(copies, [this](dev_t id) { return device(id).fuse; });
    for (const OpenFile& copy : copies) {
      evict(copy.fd);
      ::close(copy.fd);
      seen.push_back(copy.device);
    }
  }
  // A copy on a drive served by a FUSE driver went through the drive's cache.
  drop_device_caches(seen);
}

void MediaReadPreparer::prepare_open_files(const std::vector<int>& fds) {
  std::vector<dev_t> seen;
  for (int fd : fds) {
    evict(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0) seen.push_back(st.st_dev);
  }
  drop_device_caches(seen);
}

UniqueFd open_from_medium(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT));
  if (!fd.valid() && errno == EINVAL) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd;
}

ssize_t read_from_medium(int fd, unsigned char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINVAL) return n;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_DIRECT) || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) {
      errno = EINVAL;
      return -1;
    }
  }
}

void start_write_back(int fd, off_t offset, off_t length) {
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

}  // namespace quorvel
