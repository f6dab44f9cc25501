/*
 * Makes LinuxDiskSource the default source, built on the first call.
 */
#include "platform/disk_source.h"
#include "platform/linux_disk_source.h"

namespace quorvel {

DiskSource& default_disk_source() {
  static LinuxDiskSource source;
  return source;
}

}  // namespace quorvel
