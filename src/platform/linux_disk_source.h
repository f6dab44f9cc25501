#pragma once
// The Linux source of disk facts: disks and partitions from lsblk, mount
// points from the kernel's mount table, the USB attachment (location id,
// link speed, product name, logical unit) from sysfs, the device of a path
// from df, unmount with umount (or udisksctl for a user). Any thread.
//
// Volumes of internal disks are left out of the listing unless they are
// mounted under /media or /run/media: on Linux the system's own partitions
// carry ordinary types (ext4, "Linux filesystem") that the listing filters
// would otherwise take for cards.

#include <string>

#include "platform/disk_source.h"
#include "platform/linux_parsers.h"

namespace quorvel {

class LinuxDiskSource : public DiskSource {
 public:
  // The roots are for tests that build a fake sysfs tree and mount table.
  explicit LinuxDiskSource(std::string sysfs_root = "/sys",
                           std::string mountinfo_path = "/proc/self/mountinfo");

  DiskListing list_disks() override;
  // From the listing; the volume's identity only for a mounted one (the scan
  // looks at no other, and it may cost a probe of the device).
  std::optional<PartitionInfo> partition_info(const std::string& device) override;
  std::optional<std::string> device_of_path(const std::string& path) override;
  std::string whole_disk_name(const std::string& disk_id) override;
  std::optional<DiskHardware> disk_hardware(const std::string& whole_disk) override;
  UsbListing usb_devices() override;
  RegistryDump registry() override;
  UnmountResult unmount(const std::string& mount_point) override;
  bool is_mounted(const std::string& path) override;
  // From lsblk (udev's record), else from blkid (which probes the device).
  std::optional<std::string> volume_uuid(const std::string& device) override;

  // The listing built from lsblk's devices and the mount table (exposed for
  // tests).
  static DiskListing build_listing(const std::vector<BlockDevice>& devices,
                                   const std::vector<MountRecord>& mounts);

 private:
  DiskListing read_listing(bool log_errors) const;
  std::vector<MountRecord> read_mounts() const;
  // The resolved sysfs device path of a block device, or "".
  std::string block_device_path(const std::string& name) const;

  std::string sysfs_root_;
  std::string mountinfo_path_;
};

}  // namespace quorvel
