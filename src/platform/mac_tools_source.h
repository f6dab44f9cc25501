#pragma once
// The macOS source of disk facts: runs diskutil, df, system_profiler and
// ioreg with time limits and parses their outputs. Builds everywhere; on
// other systems tests run it against fake tools placed first on PATH.
// Any thread.

#include "platform/disk_source.h"

namespace quorvel {

class MacToolsSource : public DiskSource {
 public:
  DiskListing list_disks() override;
  std::optional<PartitionInfo> partition_info(const std::string& device) override;
  std::optional<std::string> device_of_path(const std::string& path) override;
  std::string whole_disk_name(const std::string& disk_id) override;
  std::optional<DiskHardware> disk_hardware(const std::string& whole_disk) override;
  UsbListing usb_devices() override;
  RegistryDump registry() override;
  UnmountResult unmount(const std::string& mount_point) override;
  bool is_mounted(const std::string& path) override;
};

// `df -P {path}` (time limit 10 s): the device name of the volume holding
// path. Shared by both sources.
std::optional<std::string> device_of_path_by_df(const std::string& path);

// Runs an unmount command (time limit 60 s), its error output merged into
// what it prints. Shared by both sources.
UnmountResult run_unmount_command(const std::vector<std::string>& argv);

}  // namespace quorvel
