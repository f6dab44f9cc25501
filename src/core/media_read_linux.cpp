#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "core/media_read.h"
#include "platform/linux_parsers.h"
#include "utils/logger.h"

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

// The mount a file lives on, found by its device number.
std::optional<MountRecord> mount_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::optional<MountRecord> found;
  for (MountRecord& record : parse_mountinfo(text.str())) {
    if (record.major_minor == id) found = std::move(record);  // the last one mounted is the one seen
  }
  return found;
}

bool is_fuse(const std::string& fs_type) { return fs_type == "fuseblk" || fs_type.rfind("fuse", 0) == 0; }

std::mutex warned_mutex;           // guards warned_mounts
std::set<std::string> warned_mounts;  // mount points already told about

// A FUSE driver (exFAT and NTFS on kernels without their own driver) reads
// its device through the device's page cache: the blocks rsync read stay
// there after the file's own pages are gone. Drop them too.
void evict_backing_device(const std::string& path) {
  std::optional<MountRecord> mount = mount_of(path);
  if (!mount || !is_fuse(mount->fs_type)) return;
  struct stat st {};
  int fd = -1;
  if (::stat(mount->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    fd = ::open(mount->source.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd >= 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    return;
  }
  std::lock_guard<std::mutex> guard(warned_mutex);
  if (warned_mounts.insert(mount->mount_point).second) {
    logger.warning("無法清除 " + mount->mount_point + " 的裝置快取 (" + mount->source +
                   ")，校驗可能讀到快取中的資料");
  }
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
  // After the files' own pages: the FUSE driver may re-read blocks into the
  // device cache while its file pages are dropped.
  evict_backing_device(copy_path);
  evict_backing_device(source_path);
}

}  // namespace quorvel
