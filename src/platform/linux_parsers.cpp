/*
 * Turns text from lsblk and the kernel into records, and derives disk names, USB locations, link
 * speeds, logical units and bus protocols from device names and sysfs paths. parse_lsblk_json
 * descends the JSON tree through read_block_device, while parse_mountinfo works line by line. The
 * USB functions form a chain: bus_protocol_from_sysfs_path asks usb_location_from_sysfs_path,
 * which passes path components to usb_location_from_device_name, and that decodes them with
 * read_usb_device_name. Nothing is kept between calls, so they may come in any order. Input that
 * does not fit gives an absent value, a default, a skipped record or the name unchanged.
 */
#include "platform/linux_parsers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "utils/logger.h"

namespace quorvel {

namespace {

// Real device trees are a handful of levels deep (disk, partition, an
// encrypted or LVM volume); deeper is cut before the recursion that reads it
// can exhaust the scan thread's stack.
constexpr int kMaxDeviceDepth = 32;

// Replaces each backslash followed by three octal digits with one byte: \040 becomes 0*64 + 4*8 +
// 0 = 32, a blank. A backslash without three such digits after it is copied as it stands.
std::string unescape_octal(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The length test comes first because the digit loop reads up to s[i + 3].
    bool octal = s[i] == '\\' && i + 3 < s.size();
    for (size_t k = 1; k <= 3 && octal; ++k) octal = s[i + k] >= '0' && s[i + k] <= '7';
    if (octal) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      // Steps over the three digits; the loop's own ++i passes the backslash.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An empty text gives no parts, and a separator at the very end adds no empty last part. Empty
// parts in the middle are kept, so callers that need numbers must still check each part.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// False for an empty text, so a missing number is not taken for a valid one.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of a text of decimal digits; absent when it is anything else or
// too large for T, as no real device has such a number.
template <typename T>
std::optional<T> parse_digits(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone may still overflow T, which from_chars reports through ec; the value must not be
  // used then.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Takes a flag as a boolean, a number or text, since lsblk versions differ in how they write it. A
// missing key or another type counts as false.
bool json_flag(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return it->get<std::string>() == "1" || it->get<std::string>() == "true";
  return false;
}

// Null and other non-string values count as absent, so get is called only on a string and cannot
// throw.
std::optional<std::string> json_text(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A size; 0 (unknown) when missing, negative or out of range.
std::int64_t json_size(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  // Tested before is_number_integer, which is also true for unsigned values; a value above the
  // int64 maximum would turn negative in the cast.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(v)
               : 0;
  }
  // Only signed values reach this line, and max turns a negative one into 0.
  if (it->is_number_integer()) return std::max<std::int64_t>(it->get<std::int64_t>(), 0);
  if (it->is_string()) return parse_digits<std::int64_t>(it->get<std::string>()).value_or(0);
  return 0;
}

// Recurses once per level, starting from depth 1. Missing text becomes "", except the label, which
// stays absent so that "no label" can be told from an empty one. The cut flag is only ever set,
// never cleared, so one flag serves the whole tree.
BlockDevice read_block_device(const nlohmann::json& o, int depth, bool* cut) {
  BlockDevice d;
  d.name = json_text(o, "name").value_or("");
  d.type = json_text(o, "type").value_or("");
  d.size = json_size(o, "size");
  d.removable = json_flag(o, "rm");
  d.hotplug = json_flag(o, "hotplug");
  d.read_only = json_flag(o, "ro");
  d.transport = json_text(o, "tran").value_or("");
  d.fs_type = json_text(o, "fstype").value_or("");
  d.label = json_text(o, "label");
  d.partition_type_name = json_text(o, "parttypename").value_or("");
  d.major_minor = json_text(o, "maj:min").value_or("");
  auto children = o.find("children");
  if (children != o.end() && children->is_array() && !children->empty()) {
    // A device at level 32 is itself kept; only its children are dropped.
    if (depth >= kMaxDeviceDepth) {
      *cut = true;
      return d;
    }
    for (const auto& child : *children) {
      if (child.is_object()) d.children.push_back(read_block_device(child, depth + 1, cut));
    }
  }
  return d;
}

// "2-1.3" -> bus 2, ports {1, 3}; "usb2" -> bus 2, no ports.
bool read_usb_device_name(const std::string& name, unsigned* bus, std::vector<unsigned>* ports) {
  // Ports are appended one by one below, so leftovers from an earlier call must go first. On
  // failure they may be partly filled, and the caller must ignore them.
  ports->clear();
  if (name.rfind("usb", 0) == 0) {
    auto number = parse_digits<unsigned>(std::string_view(name).substr(3));
    if (!number) return false;
    *bus = *number;
    return true;
  }
  size_t dash = name.find('-');
  if (dash == std::string::npos) return false;
  auto bus_number = parse_digits<unsigned>(std::string_view(name).substr(0, dash));
  if (!bus_number) return false;
  std::vector<std::string> chain = split(name.substr(dash + 1), '.');
  if (chain.empty()) return false;
  for (const auto& port : chain) {
    auto number = parse_digits<unsigned>(port);
    if (!number) return false;
    ports->push_back(*number);
  }
  *bus = *bus_number;
  return true;
}

}  // namespace

// Splitting on blanks works because blanks inside a path arrive escaped, so unescaping has to wait
// until the fields are apart. In "30 22 7:0 / /media/a rw shared:1 - vfat /dev/loop0 rw" the dash
// is field 7, which makes field 8 the type and field 9 the source.
std::vector<MountRecord> parse_mountinfo(const std::string& text) {
  std::vector<MountRecord> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (fields >> field) f.push_back(field);
    // id parent maj:min root mount-point options [optional...] - fstype source super-options
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // With no dash, sep ends at or beyond f.size(), so the line is skipped before f[sep + 1] and
    // f[sep + 2] are read.
    if (f.size() < 5 || sep + 2 >= f.size()) continue;
    MountRecord r;
    r.major_minor = f[2];
    r.root = unescape_octal(f[3]);
    r.mount_point = unescape_octal(f[4]);
    r.fs_type = f[sep + 1];
    r.source = unescape_octal(f[sep + 2]);
    records.push_back(std::move(r));
  }
  return records;
}

std::optional<std::vector<BlockDevice>> parse_lsblk_json(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("blockdevices");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  std::vector<BlockDevice> devices;
  bool cut = false;
  for (const auto& o : *it) {
    if (o.is_object()) devices.push_back(read_block_device(o, 1, &cut));
  }
  // Logged here rather than in the recursion, so a tree with many deep branches gives one warning
  // per call.
  if (cut) {
    logger.warning("lsblk 的裝置樹超過 " + std::to_string(kMaxDeviceDepth) + " 層，更深的裝置已略過");
  }
  return devices;
}

std::string linux_whole_disk_name(const std::string& name) {
  // Names that end in a digit take "p" before the partition number
  // (mmcblk0p1, nvme0n1p1, loop0p1).
  size_t p = name.find_last_of('p');
  // The digit required before the "p" keeps loop0 whole: its "p" is followed by digits too, but
  // preceded by "o". In nvme0n1p1 the last "p" stands between 1 and 1, which leaves nvme0n1.
  if (p != std::string::npos && p > 0 && p + 1 < name.size() && all_digits(name.substr(p + 1)) &&
      name[p - 1] >= '0' && name[p - 1] <= '9') {
    std::string base = name.substr(0, p);
    if (base.rfind("mmcblk", 0) == 0 || base.rfind("nvme", 0) == 0 || base.rfind("loop", 0) == 0 ||
        base.rfind("md", 0) == 0 || base.rfind("nbd", 0) == 0) {
      return base;
    }
  }
  // sdb1, hda2, vda3, xvda1: letters, then the partition number.
  for (const char* prefix : {"sd", "hd", "vd", "xvd"}) {
    if (name.rfind(prefix, 0) != 0) continue;
    size_t end = name.find_first_of("0123456789");
    // At least one letter must follow the prefix and only digits may follow the letters: sdb1
    // gives sdb, while sd1 and plain sdb are returned unchanged.
    if (end != std::string::npos && end > std::string(prefix).size() && all_digits(name.substr(end))) {
      return name.substr(0, end);
    }
  }
  return name;
}

// The closing slash in each prefix keeps out siblings such as /mediafoo, and also /media itself.
bool is_media_mount(const std::string& mount_point) {
  return mount_point.rfind("/media/", 0) == 0 || mount_point.rfind("/run/media/", 0) == 0;
}

std::optional<std::uint32_t> usb_location_from_device_name(const std::string& name) {
  unsigned bus = 0;
  std::vector<unsigned> ports;
  // A bus above 255 would lose its high bits in the shift by 24 and pass for another bus.
  if (!read_usb_device_name(name, &bus, &ports) || bus > 0xff) return std::nullopt;
  std::uint32_t location = bus << 24;
  // Six nibbles for the port chain, as the Mac's location ids have; a deeper
  // chain keeps its first six hops.
  for (size_t i = 0; i < ports.size() && i < 6; ++i) {
    // The first port goes to bits 20-23 and each later one four bits lower: 2-1.3 gives 0x02000000
    // | 1 << 20 | 3 << 16 = 0x02130000. A port above 15 is held at 15 so that it cannot spill into
    // its neighbour's nibble.
    location |= (std::min(ports[i], 15u) & 0xf) << (20 - 4 * i);
  }
  return location;
}

// Parents come before children in the path, so the last component that decodes is the deepest
// device. Root hubs are passed over, and a path that holds only "usb2" therefore has no location.
std::optional<std::uint32_t> usb_location_from_sysfs_path(const std::string& path) {
  std::optional<std::uint32_t> deepest;
  for (const auto& component : split(path, '/')) {
    // Interfaces ("2-1.3:1.0") are not devices.
    if (component.find(':') != std::string::npos || component.rfind("usb", 0) == 0) continue;
    if (auto location = usb_location_from_device_name(component)) deepest = location;
  }
  return deepest;
}

std::string format_location_id(std::uint32_t location) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", location);
  return buf;
}

// The trailing newline of a sysfs value is stripped first. Only whole thousands become Gb/s: 5000
// gives "5 Gb/s", but 2500 stays "2500 Mb/s".
std::optional<std::string> usb_speed_text(const std::string& sysfs_speed) {
  std::string s = sysfs_speed;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (all_digits(s)) {
    auto mbps = parse_digits<long>(s);
    if (!mbps) return std::nullopt;
    if (*mbps >= 1000 && *mbps % 1000 == 0) return std::to_string(*mbps / 1000) + " Gb/s";
    return std::to_string(*mbps) + " Mb/s";
  }
  // Low and full speed: "1.5", "12.5".
  size_t dot = s.find('.');
  // Allows one to six digits before the dot and one to three after it; the text is then passed
  // through without rounding.
  if (dot == std::string::npos || dot > 6 || !all_digits(std::string_view(s).substr(0, dot)) ||
      !all_digits(std::string_view(s).substr(dot + 1)) || s.size() - dot > 4) {
    return std::nullopt;
  }
  return s + " Mb/s";
}

std::optional<std::int64_t> scsi_logical_unit_from_sysfs_path(const std::string& path) {
  std::optional<std::int64_t> lun;
  for (const auto& component : split(path, '/')) {
    std::vector<std::string> parts = split(component, ':');
    if (parts.size() != 4) continue;
    bool ok = true;
    for (const auto& part : parts) ok = ok && all_digits(part);
    if (ok) lun = parse_digits<std::int64_t>(parts[3]);
  }
  return lun;
}

// The order of the tests decides: USB and ATA disks also have host and target components in their
// paths, so the SCSI test must come after them.
std::string bus_protocol_from_sysfs_path(const std::string& path) {
  auto has = [&](const char* needle) { return path.find(needle) != std::string::npos; };
  if (usb_location_from_sysfs_path(path)) return "USB";
  if (has("/mmc_host/") || has("/mmc")) return "Secure Digital";
  if (has("/nvme")) return "NVMe";
  if (has("/ata")) return "SATA";
  if (has("/virtio")) return "VirtIO";
  if (has("/virtual/")) return "Virtual";
  if (has("/host") && has("/target")) return "SCSI";
  return "Unknown";
}

}  // namespace quorvel
