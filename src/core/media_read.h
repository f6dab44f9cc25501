#pragma once
// Making the next reads of card files and their copies come from their
// devices rather than from the page cache. A digest of two cached copies
// proves nothing about the media: right after rsync, both the card's file
// and the copy sit in memory.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/unique_fd.h"

namespace quorvel {

// Prepares the reads of one transfer, a batch of files at a time. What it
// learns about a device (the mount behind it) is kept for its lifetime, so
// the mount table is read once per device, not once per file.
// Used by one thread at a time.
class MediaReadPreparer {
 public:
  // Writes every copy's data to its device in one round (all write-backs
  // started before any is waited for, one flush of the device cache for the
  // batch), then evicts the copies' cached pages. Best effort: a copy that
  // cannot be opened is left for the digest to report.
  void prepare_copies(const std::vector<std::string>& copy_paths);
  // Evicts the cached pages of files open for reading (the card's), then
  // drops the cached blocks of each device served by a FUSE driver, once for
  // all of them; where that device cannot be opened, one WARNING per mount
  // says that verification may read cached data. Call right before reading
  // the files from these descriptors.
  void prepare_open_files(const std::vector<int>& fds);
  // The mount point of the card behind a file open for reading when a read
  // of it cannot be made to come from the card (a FUSE driver whose device
  // the user may not open: its cached blocks cannot be dropped); absent
  // when it can.
  std::optional<std::string> cache_kept(int fd);

 private:
  struct Device {
    bool fuse = false;  // served by a FUSE driver, which keeps what it writes until asked per file
    std::string cache;  // the block device whose cached blocks to drop; "" for none
    std::string mount_point;  // FUSE only
    std::string source;       // FUSE only: what the mount table names as its device
  };
  const Device& device(dev_t id);
  void drop_device_caches(const std::vector<dev_t>& ids);

  std::map<dev_t, Device> devices_;  // what was learnt of each device
};

// Starts writing `length` bytes of an open file from `offset` (0: to its
// end) back to its device, without waiting: what a later write-back of the
// whole copy must wait for is then mostly done. Nothing where the system
// has no such call.
void start_write_back(int fd, off_t offset, off_t length);

// Opens a copy, prepared as above, for reads from its medium. On Linux the
// reads bypass the page cache (O_DIRECT): nothing cached meanwhile can stand
// in for the medium, what is still dirty is written back first, and large
// reads go to the device as they are, without the kernel copying every byte
// into the cache on the way. Opened as any file where the file system
// refuses that. Invalid, with errno set, when it cannot be opened at all.
UniqueFd open_from_medium(const std::string& path);

// One read of a file opened by open_from_medium, into a page-aligned
// `buffer` of a `size` that is a multiple of the page size. A file system
// that refuses a direct read midway (an odd-sized piece) has the rest read
// through the cache, which the preparation emptied. Returns what read()
// returns.
ssize_t read_from_medium(int fd, unsigned char* buffer, size_t size);

// Both at once for one card file and one copy (a one-off comparison). Any
// thread.
void prepare_media_read(const std::string& source_path, const std::string& copy_path);

}  // namespace quorvel
