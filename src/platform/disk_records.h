#pragma once
// Plain records of disk facts, as the platform sources hand them to the volume
// scan and the connection lookup. They carry the fields the disk utility, the
// USB profile and the I/O registry give, whatever the platform; the filter and
// text rules that work on them live in VolumeManager and HardwareManager.
// Values only: safe to copy between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// One partition of a disk, with the keys of the disk listing.
struct PartitionEntry {
  std::string device_identifier = "Unknown";  // disk4s1, sdb1
  std::string content;                        // partition type, e.g. DOS_FAT_32, Apple_APFS
  bool read_only = false;
  std::optional<std::string> volume_name;
  std::optional<std::string> mount_point;
  std::int64_t size = 0;  // bytes
};

// One disk of the listing: its whole-disk volume (if it carries a file
// system) and its partitions in listing order.
struct DiskEntry {
  std::string device_identifier = "Unknown";  // disk4, sdb, loop0
  std::optional<std::string> mount_point;
  bool os_internal = false;
  std::optional<std::string> volume_name;
  std::int64_t size = 0;  // bytes
  std::vector<PartitionEntry> partitions;
};

// Answer of the disk listing. `answered` false: the tool gave no output (its
// failure is already reported by the runner). `parse_error` set: the output
// of `source` could not be read.
struct DiskListing {
  bool answered = false;
  std::optional<std::string> parse_error;
  std::string source = "diskutil plist";  // what the listing was read from, as a parse error names it
  std::vector<DiskEntry> disks;
};

// Facts about one partition from a per-partition query.
struct PartitionInfo {
  std::string partition_type;              // "DOS_FAT_32", "Apple_APFS", "EFI System"; empty when not told
  std::optional<std::string> mount_point;  // absent: not told; empty: not mounted
  std::optional<std::string> volume_uuid;  // the file system's own identity, when told
};

// Properties of one whole disk.
struct DiskHardware {
  std::string device_tree_path;          // "" when missing; may end in "@<hex location>"
  std::string bus_protocol = "Unknown";  // USB, SATA, NVMe, Virtual, Secure Digital, ...
};

// One entry of the USB device tree.
struct UsbEntry {
  std::optional<std::string> location_id;  // "0x02130000"
  std::optional<std::string> link_speed;   // "5 Gb/s"
  std::optional<std::string> name;
  std::vector<UsbEntry> items;  // devices behind this one (hub ports)
};

struct UsbListing {
  enum class Status {
    kNoOutput,     // the query failed or timed out
    kParseFailed,  // output present but unreadable
    kOk,
  };
  Status status = Status::kNoOutput;
  std::vector<UsbEntry> entries;
};

// One node of the I/O registry: the device tree from the computer down to
// the disks. Numbers the registry holds as something other than a whole
// number are kept as text in `bad_value`, so a lookup that meets them fails
// the way reading the registry would.
struct RegistryNode {
  bool is_dictionary = true;
  std::optional<std::string> bsd_name;
  std::optional<std::uint64_t> location_id;
  std::optional<std::int64_t> logical_unit;           // "SCSI Logical Unit Number"
  std::optional<std::int64_t> protocol_logical_unit;  // inside "Protocol Characteristics"
  std::optional<std::string> bad_value;
  std::vector<RegistryNode> children;

  // A node with no field and no child (an empty registry dump).
  bool empty() const {
    return !bsd_name && !location_id && !logical_unit && !protocol_logical_unit && !bad_value &&
           children.empty();
  }
};

struct RegistryDump {
  enum class Status { kNoOutput, kParseFailed, kOk };
  Status status = Status::kNoOutput;
  std::string parse_error;
  RegistryNode root;
};

// Outcome of an unmount command.
struct UnmountResult {
  bool started = false;  // false: the command could not be run; `error` says why
  int exit_status = 0;
  std::string error_output;  // what the command printed on failure
  std::string error;
};

}  // namespace quorvel
