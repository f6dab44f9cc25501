#pragma once
// Parsers of the Linux kernel's and lsblk's disk facts into plain values:
// the mount table, the block-device tree, and the USB attachment read from a
// device's sysfs path. Functions of their text alone (a tree cut for its depth
// also posts a WARNING); any thread. Numbers no device has (out of range) are
// unknown, never an exception.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One line of /proc/self/mountinfo, escapes (\040 for a blank) undone.
struct MountRecord {
  std::string major_minor;  // "7:0"
  std::string root;         // "/" unless a bind mount of a sub-folder
  std::string mount_point;
  std::string fs_type;
  std::string source;  // "/dev/loop0"
};
std::vector<MountRecord> parse_mountinfo(const std::string& text);

// One device of `lsblk -J -b`.
struct BlockDevice {
  std::string name;
  std::string type;  // disk, part, loop, rom, ...
  std::int64_t size = 0;
  bool removable = false;
  bool hotplug = false;
  bool read_only = false;
  std::string transport;  // usb, sata, nvme, mmc, "" when unknown
  std::string fs_type;
  std::optional<std::string> label;
  std::string partition_type_name;  // "EFI System", "Microsoft basic data", ...
  std::string major_minor;
  std::vector<BlockDevice> children;
};
// Absent when the text is not lsblk's JSON. Accepts the older lsblk output
// too, which writes flags and sizes as text. A size out of range is 0; a
// tree nested deeper than a real one is cut there, with a WARNING.
std::optional<std::vector<BlockDevice>> parse_lsblk_json(const std::string& text);

// sdb1 -> sdb, mmcblk0p1 -> mmcblk0, nvme0n1p1 -> nvme0n1, loop0p1 -> loop0,
// loop0 -> loop0.
std::string linux_whole_disk_name(const std::string& name);

// Whether a mount point lies under /media or /run/media (where desktops and
// our card images mount removable volumes).
bool is_media_mount(const std::string& mount_point);

// The USB attachment point in the macOS form 0xBBPPPPPP (bus in the top byte,
// one port per nibble) of the deepest USB device in a sysfs device path such
// as /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1.3/2-1.3:1.0/host6/...;
// absent when the path is not on USB.
std::optional<std::uint32_t> usb_location_from_sysfs_path(const std::string& path);
// The location of a USB device by its sysfs name: "usb2" -> 0x02000000,
// "2-1.3" -> 0x02130000.
std::optional<std::uint32_t> usb_location_from_device_name(const std::string& name);
// "0x02130000".
std::string format_location_id(std::uint32_t location);

// A sysfs "speed" value in Mb/s ("480", "5000", "1.5") as the profile shows
// it: "480 Mb/s", "5 Gb/s", "1.5 Mb/s"; absent when it is no such number.
std::optional<std::string> usb_speed_text(const std::string& sysfs_speed);

// The logical unit of the last SCSI address (host:channel:target:lun) in a
// sysfs path.
std::optional<std::int64_t> scsi_logical_unit_from_sysfs_path(const std::string& path);

// The bus protocol of a disk from its sysfs device path: "USB", "SATA",
// "NVMe", "Secure Digital", "Virtual", "VirtIO", "SCSI" or "Unknown".
std::string bus_protocol_from_sysfs_path(const std::string& path);

}  // namespace quorvel
