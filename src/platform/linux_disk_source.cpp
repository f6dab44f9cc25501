#include "platform/linux_disk_source.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/mac_tools_source.h"
#include "utils/logger.h"
#include "utils/process_run.h"
#include "utils/text_utils.h"
#include "utils/tool_output.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string normalized(const std::string& path) {
  std::string p = fs::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The first mount of each device (by major:minor), preferring mounts of the
// file system's root over bind mounts of a sub-folder.
std::map<std::string, std::string> mount_points_by_device(const std::vector<MountRecord>& mounts) {
  std::map<std::string, std::string> first;
  std::map<std::string, std::string> first_bind;
  for (const auto& m : mounts) {
    auto& table = m.root == "/" ? first : first_bind;
    table.emplace(m.major_minor, m.mount_point);
  }
  for (const auto& [device, mount_point] : first_bind) first.emplace(device, mount_point);
  return first;
}

std::optional<std::string> volume_name_of(const std::optional<std::string>& label,
                                          const std::optional<std::string>& mount_point) {
  // Without udev (loop devices, minimal systems) lsblk knows no label; the
  // folder it is mounted on is named after it.
  if (label && !label->empty()) return label;
  if (mount_point && !mount_point->empty()) {
    std::string name = fs::path(*mount_point).filename().string();
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

// Whether the device, or anything built on it (a partition, an LVM or
// encrypted volume inside one), holds the file system mounted at "/". Matched
// by major:minor and by the mount's device name, as btrfs reports a number of
// its own in the mount table.
bool holds_system_root(const BlockDevice& d, const std::vector<MountRecord>& mounts) {
  for (const auto& m : mounts) {
    if (m.mount_point != "/") continue;
    if (!d.major_minor.empty() && d.major_minor == m.major_minor) return true;
    if (m.source.rfind("/dev/", 0) == 0 && !d.name.empty() && fs::path(m.source).filename() == d.name)
      return true;
  }
  for (const auto& c : d.children) {
    if (holds_system_root(c, mounts)) return true;
  }
  return false;
}

}  // namespace

LinuxDiskSource::LinuxDiskSource(std::string sysfs_root, std::string mountinfo_path)
    : sysfs_root_(std::move(sysfs_root)), mountinfo_path_(std::move(mountinfo_path)) {}

std::vector<MountRecord> LinuxDiskSource::read_mounts() const {
  std::ifstream in(mountinfo_path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return parse_mountinfo(s.str());
}

DiskListing LinuxDiskSource::build_listing(const std::vector<BlockDevice>& devices,
                                           const std::vector<MountRecord>& mounts) {
  DiskListing listing;
  listing.answered = true;
  auto mounted_at = mount_points_by_device(mounts);
  auto mount_of = [&](const BlockDevice& d) -> std::optional<std::string> {
    auto it = mounted_at.find(d.major_minor);
    if (it == mounted_at.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& d : devices) {
    if (d.type != "disk" && d.type != "loop") continue;
    // The disk the system runs from is internal whatever its bus (a Raspberry
    // Pi's SD card, a Linux booted from a USB stick): its volumes are no cards.
    bool attached_internally = (!d.removable && !d.hotplug && d.transport != "usb" && d.transport != "mmc") ||
                               holds_system_root(d, mounts);
    DiskEntry disk;
    disk.device_identifier = d.name;
    disk.mount_point = mount_of(d);
    disk.os_internal = attached_internally && !(disk.mount_point && is_media_mount(*disk.mount_point));
    disk.volume_name = volume_name_of(d.label, disk.mount_point);
    disk.size = d.size;
    for (const auto& c : d.children) {
      if (c.type != "part") continue;
      PartitionEntry p;
      p.device_identifier = c.name;
      p.mount_point = mount_of(c);
      if (attached_internally && !(p.mount_point && is_media_mount(*p.mount_point))) continue;
      p.content = !c.partition_type_name.empty() ? c.partition_type_name : c.fs_type;
      p.read_only = c.read_only;
      p.volume_name = volume_name_of(c.label, p.mount_point);
      p.size = c.size;
      disk.partitions.push_back(std::move(p));
    }
    listing.disks.push_back(std::move(disk));
  }
  return listing;
}

DiskListing LinuxDiskSource::list_disks() { return read_listing(/*log_errors=*/true); }

DiskListing LinuxDiskSource::read_listing(bool log_errors) const {
  // Bad bytes are replaced rather than failing the whole listing: lsblk prints
  // labels as the file system holds them, and one FAT card labelled in a DOS
  // code page must not hide every other card.
  auto out = tool_output(
      {"lsblk", "-J", "-b", "-o", "NAME,TYPE,SIZE,RM,HOTPLUG,RO,TRAN,FSTYPE,LABEL,PARTTYPENAME,MAJ:MIN"},
      {.limit = std::chrono::seconds(10), .log_failure = log_errors, .bad_bytes = ToolCall::BadBytes::kReplace});
  if (!out || out->empty()) return {};
  auto devices = parse_lsblk_json(*out);
  if (!devices) {
    DiskListing listing;
    listing.answered = true;
    listing.source = "lsblk output";
    listing.parse_error = "no block-device list";
    return listing;
  }
  return build_listing(*devices, read_mounts());
}

std::optional<PartitionInfo> LinuxDiskSource::partition_info(const std::string& device) {
  // Like the Mac's per-partition query, a failure here is not reported.
  DiskListing listing = read_listing(/*log_errors=*/false);
  for (const auto& disk : listing.disks) {
    for (const auto& p : disk.partitions) {
      if (p.device_identifier != device) continue;
      PartitionInfo info{.partition_type = p.content, .mount_point = p.mount_point.value_or("")};
      if (!info.mount_point->empty()) info.volume_uuid = volume_uuid(device);
      return info;
    }
  }
  return std::nullopt;
}

std::optional<std::string> LinuxDiskSource::device_of_path(const std::string& path) {
  return device_of_path_by_df(path);
}

std::optional<std::string> LinuxDiskSource::volume_uuid(const std::string& device) {
  if (device.empty() || device.find('/') != std::string::npos || device == "." || device == "..") {
    return std::nullopt;
  }
  const std::string path = "/dev/" + device;
  // Without udev (a container, loop devices) lsblk knows no UUID; blkid then
  // reads it from the device itself.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"lsblk", "-d", "-n", "-o", "UUID", "--", path},
                                               std::vector<std::string>{"blkid", "-o", "value", "-s", "UUID", "--", path}}) {
    SpawnOptions options;
    options.merge_stderr = false;
    ProcessResult r = run_process(argv, std::chrono::seconds(5), options);
    if (r.outcome != ProcessResult::Outcome::kExited || r.exit_status != 0) continue;
    std::string uuid = trim_whitespace(r.output);
    if (!uuid.empty()) return uuid;
  }
  return std::nullopt;
}

std::string LinuxDiskSource::block_device_path(const std::string& name) const {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "";
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(sysfs_root_) / "class" / "block" / name, ec);
  return ec ? "" : resolved.string();
}

std::string LinuxDiskSource::whole_disk_name(const std::string& disk_id) {
  std::string device = block_device_path(disk_id);
  std::error_code ec;
  if (!device.empty() && fs::exists(fs::path(device) / "partition", ec)) {
    return fs::path(device).parent_path().filename().string();
  }
  return linux_whole_disk_name(disk_id);
}

std::optional<DiskHardware> LinuxDiskSource::disk_hardware(const std::string& whole_disk) {
  std::string device = block_device_path(whole_disk);
  if (device.empty()) return std::nullopt;
  DiskHardware hw;
  hw.bus_protocol = bus_protocol_from_sysfs_path(device);
  hw.device_tree_path = device;
  // The location goes after "@" at the end, where the Mac's device tree
  // carries it.
  if (auto location = usb_location_from_sysfs_path(device)) {
    hw.device_tree_path += "@" + format_location_id(*location).substr(2);
  }
  return hw;
}

UsbListing LinuxDiskSource::usb_devices() {
  UsbListing listing;
  listing.status = UsbListing::Status::kOk;
  fs::path root = fs::path(sysfs_root_) / "bus" / "usb" / "devices";
  std::error_code ec;
  // Devices by name; each hangs under its parent (2-1.3 under 2-1, 2-1 under usb2).
  std::map<std::string, UsbEntry> entries;
  for (const auto& item : fs::directory_iterator(root, ec)) {
    std::string name = item.path().filename().string();
    if (name.find(':') != std::string::npos) continue;  // an interface
    auto location = usb_location_from_device_name(name);
    if (!location) continue;
    UsbEntry e;
    e.location_id = format_location_id(*location);
    std::string speed = read_small_file(item.path() / "speed");
    if (!speed.empty()) e.link_speed = usb_speed_text(speed);  // absent: shown as unknown
    std::string product = read_small_file(item.path() / "product");
    if (!product.empty()) e.name = product;
    entries.emplace(name, std::move(e));
  }
  auto parent_of = [](const std::string& name) -> std::string {
    if (name.rfind("usb", 0) == 0) return "";
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) return name.substr(0, dot);
    return "usb" + name.substr(0, name.find('-'));
  };
  std::map<std::string, std::vector<std::string>> children;
  std::vector<std::string> roots;
  for (const auto& [name, entry] : entries) {
    std::string parent = parent_of(name);
    if (!parent.empty() && entries.count(parent)) {
      children[parent].push_back(name);
    } else {
      roots.push_back(name);
    }
  }
  std::function<UsbEntry(const std::string&)> build = [&](const std::string& name) {
    UsbEntry e = entries[name];
    for (const auto& child : children[name]) e.items.push_back(build(child));
    return e;
  };
  for (const auto& name : roots) listing.entries.push_back(build(name));
  return listing;
}

RegistryDump LinuxDiskSource::registry() {
  RegistryDump dump;
  dump.status = RegistryDump::Status::kOk;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(fs::path(sysfs_root_) / "block", ec)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // One chain per disk: its USB device (location), its SCSI unit (logical
  // unit), the disk itself (BSD Name).
  for (const auto& name : names) {
    std::string device = block_device_path(name);
    RegistryNode disk;
    disk.bsd_name = name;
    RegistryNode chain = disk;
    if (auto lun = scsi_logical_unit_from_sysfs_path(device)) {
      RegistryNode unit;
      unit.logical_unit = lun;
      unit.children.push_back(std::move(chain));
      chain = std::move(unit);
    }
    if (auto location = usb_location_from_sysfs_path(device)) {
      RegistryNode usb;
      usb.location_id = *location;
      usb.children.push_back(std::move(chain));
      chain = std::move(usb);
    }
    dump.root.children.push_back(std::move(chain));
  }
  return dump;
}

UnmountResult LinuxDiskSource::unmount(const std::string& mount_point) {
  // A user may not umount what the desktop mounted; udisks may. Root uses
  // umount, which needs no session bus.
  if (geteuid() != 0 && access("/usr/bin/udisksctl", X_OK) == 0) {
    std::string want = normalized(mount_point);
    for (const auto& m : read_mounts()) {
      if (normalized(m.mount_point) == want && m.source.rfind("/dev/", 0) == 0) {
        return run_unmount_command({"udisksctl", "unmount", "--no-user-interaction", "-b", m.source});
      }
    }
  }
  return run_unmount_command({"umount", "--", mount_point});
}

bool LinuxDiskSource::is_mounted(const std::string& path) {
  if (path.empty()) return false;
  std::string want = normalized(path);
  for (const auto& m : read_mounts()) {
    if (m.mount_point == want) return true;
  }
  return false;
}

}  // namespace quorvel
