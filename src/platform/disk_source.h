#pragma once
// Where disk facts come from: one small interface, a macOS source that runs
// the platform tools, a Linux source that reads the kernel's tables, and a
// pass-through wrapper for tests that inject a fault by overriding one call.
//
// Sources hold no per-scan state; any thread may call them at any time.

#include <memory>
#include <optional>
#include <string>

#include "platform/disk_records.h"

namespace quorvel {

class DiskSource {
 public:
  virtual ~DiskSource() = default;

  // All disks and partitions (the disk listing).
  virtual DiskListing list_disks() = 0;
  // Facts about one partition; absent when the query fails.
  virtual std::optional<PartitionInfo> partition_info(const std::string& device) = 0;
  // The device name of the volume holding path (disk4s1, sdb1), or absent.
  virtual std::optional<std::string> device_of_path(const std::string& path) = 0;
  // The whole disk of a device name (disk4s1 -> disk4, mmcblk0p1 -> mmcblk0).
  virtual std::string whole_disk_name(const std::string& disk_id) = 0;
  // Properties of a whole disk, or absent when the query fails.
  virtual std::optional<DiskHardware> disk_hardware(const std::string& whole_disk) = 0;
  // The USB device tree.
  virtual UsbListing usb_devices() = 0;
  // The registry tree from the computer down to the disks.
  virtual RegistryDump registry() = 0;
  // Unmounts the volume mounted at mount_point.
  virtual UnmountResult unmount(const std::string& mount_point) = 0;
  // Whether path is (still) the mount point of a mounted volume. A folder
  // that stays behind after an unmount or a pulled card is not.
  virtual bool is_mounted(const std::string& path) = 0;
  // The file system's own identity on a device (its UUID; FAT and exFAT
  // give their volume serial), or absent when the system does not tell.
  // By default the one partition_info tells.
  virtual std::optional<std::string> volume_uuid(const std::string& device);
};

// Passes every call on to another source. Tests derive from it and override
// the one call whose fault they inject ("card pulled", a tool that hangs).
class DiskSourceWrapper : public DiskSource {
 public:
  explicit DiskSourceWrapper(DiskSource* target) : target_(target) {}

  DiskListing list_disks() override { return target_->list_disks(); }
  std::optional<PartitionInfo> partition_info(const std::string& device) override {
    return target_->partition_info(device);
  }
  std::optional<std::string> device_of_path(const std::string& path) override {
    return target_->device_of_path(path);
  }
  std::string whole_disk_name(const std::string& disk_id) override {
    return target_->whole_disk_name(disk_id);
  }
  std::optional<DiskHardware> disk_hardware(const std::string& whole_disk) override {
    return target_->disk_hardware(whole_disk);
  }
  UsbListing usb_devices() override { return target_->usb_devices(); }
  RegistryDump registry() override { return target_->registry(); }
  UnmountResult unmount(const std::string& mount_point) override { return target_->unmount(mount_point); }
  bool is_mounted(const std::string& path) override { return target_->is_mounted(path); }
  std::optional<std::string> volume_uuid(const std::string& device) override {
    return target_->volume_uuid(device);
  }

  DiskSource* target() const { return target_; }

 private:
  DiskSource* target_;
};

// The source of this operating system (chosen at build time), created once.
DiskSource& default_disk_source();

// The source the managers use: the default one unless a test has put
// another in place. Any thread.
DiskSource& disk_source();

// Puts a source in place for the life of the object (tests only; the source
// must outlive it, and no scan may run while it is set or reset).
class ScopedDiskSource {
 public:
  explicit ScopedDiskSource(DiskSource* source);
  ~ScopedDiskSource();
  ScopedDiskSource(const ScopedDiskSource&) = delete;
  ScopedDiskSource& operator=(const ScopedDiskSource&) = delete;

 private:
  DiskSource* previous_;
};

}  // namespace quorvel
