/*
 * Converts the output of macOS disk, USB and registry tools into the program's own records.
 * Property lists pass through parse_plist, which limits nesting before libplist reads them, and
 * the small typed getters then pull out fields; the USB profile is JSON and limits its depth in
 * read_usb_entry. Nodes read from a property list belong to its root, so each parser copies what
 * it needs while its PlistPtr is alive. The listing, USB and registry parsers report unreadable
 * input in their result, whereas the disk information and df parsers return nullopt.
 */
#include "platform/mac_tool_parsers.h"

#include <plist/plist.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/plist_depth.h"
#include "utils/logger.h"
#include "utils/text_utils.h"

namespace quorvel {

namespace {

// Deeper than any real registry (a few dozen levels, two containers each)
// or USB tree (seven tiers of hubs), shallow enough for a 512 KiB stack.
constexpr int kMaxPlistDepth = 512;
constexpr int kMaxUsbDepth = 32;

// plist_t is a plain void pointer, so unique_ptr needs this deleter to free the tree. It belongs
// on the root only: freeing a child node as well would release it twice.
struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The parsed document, or null when the text is not an XML property list.
PlistPtr parse_plist(const std::string& text) {
  // libplist takes the length as 32 bits; a longer text would be truncated by the cast below.
  if (text.empty() || text.size() > UINT32_MAX) return nullptr;
  auto bounded = cut_plist_nesting(text, kMaxPlistDepth);
  if (bounded) {
    logger.warning("屬性列表巢狀超過 " + std::to_string(kMaxPlistDepth) + " 層，更深的內容已略過");
  }
  // Refers to the shortened copy or to the caller's text without copying either, so bounded must
  // stay in scope until the parse is done.
  const std::string& doc = bounded ? *bounded : text;
  plist_t root = nullptr;
  // The result code is not needed: root starts as null, and a parse that yields no document leaves
  // a null pointer for the caller to test.
  plist_from_xml(doc.data(), static_cast<uint32_t>(doc.size()), &root);
  return PlistPtr(root);
}

// Absent when the key is missing or holds another type, while an empty string is present. The
// pointer from libplist belongs to the node, so the text is copied out by its length.
std::optional<std::string> get_text(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  return value ? std::string(value, length) : std::string();
}

// A missing key and a value that is not a boolean both read as false, so callers cannot tell them
// from a stored false.
bool get_flag(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return false;
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

// The type is checked before the value is fetched, so a number stored as text is absent rather
// than converted.
std::optional<uint64_t> get_uint(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return value;
}

// Accepts null, so the result of a lookup can be passed in directly.
bool is_dict(plist_t node) { return node && plist_get_node_type(node) == PLIST_DICT; }

// Missing keys do not reject the partition: the identifier falls back to "Unknown", the content to
// "" and the size to 0, while the volume name and mount point stay absent.
PartitionEntry read_partition(plist_t dict) {
  PartitionEntry p;
  p.device_identifier = get_text(dict, "DeviceIdentifier").value_or("Unknown");
  p.content = get_text(dict, "Content").value_or("");
  p.read_only = get_flag(dict, "ReadOnly");
  p.volume_name = get_text(dict, "VolumeName");
  p.mount_point = get_text(dict, "MountPoint");
  p.size = static_cast<std::int64_t>(get_uint(dict, "Size").value_or(0));
  return p;
}

// Reads one registry node and its children. A whole-number key holding
// anything else is kept as bad_value.
RegistryNode read_registry_node(plist_t node) {
  // The recursion has no depth counter of its own and relies on the limit in parse_plist. Each
  // level takes two containers, a dictionary and its array of children, so a limit of 512 allows
  // about 256 nested calls.
  RegistryNode out;
  if (!is_dict(node)) {
    // The node is still returned and stays in its parent's children, marked so that a reader can
    // tell it from a dictionary without the known keys.
    out.is_dictionary = false;
    return out;
  }
  out.bsd_name = get_text(node, "BSD Name");
  // Fills one optional field and leaves it absent when the key is missing. The limit follows the
  // type inside the optional, so one lambda serves fields of different widths. Only the first
  // wrong type in a node is recorded, and reading goes on with the other keys.
  auto read_number = [&](plist_t dict, const char* key, auto& field) {
    plist_t value = plist_dict_get_item(dict, key);
    if (!value) return;
    if (plist_get_node_type(value) == PLIST_UINT) {
      using Field = std::remove_reference_t<decltype(*field)>;
      uint64_t v = 0;
      plist_get_uint_val(value, &v);
      // A number no unit has is unknown, not a negative one.
      if (v <= static_cast<uint64_t>(std::numeric_limits<Field>::max())) field = static_cast<Field>(v);
    } else if (!out.bad_value) {
      out.bad_value = std::string(key) + " is not a whole number";
    }
  };
  // Both calls look in the node itself; the protocol dictionary below may carry its own unit
  // number, which goes to a separate field so that neither overwrites the other.
  read_number(node, "locationID", out.location_id);
  read_number(node, "SCSI Logical Unit Number", out.logical_unit);
  plist_t characteristics = plist_dict_get_item(node, "Protocol Characteristics");
  if (is_dict(characteristics)) {
    read_number(characteristics, "SCSI Logical Unit Number", out.protocol_logical_unit);
  }
  plist_t children = plist_dict_get_item(node, "IORegistryEntryChildren");
  if (children && plist_get_node_type(children) == PLIST_ARRAY) {
    uint32_t count = plist_array_get_size(children);
    out.children.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      out.children.push_back(read_registry_node(plist_array_get_item(children, i)));
    }
  }
  return out;
}

std::optional<std::string> json_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An item that is not an object gives an empty entry, which the caller still appends, so entries
// match the array one to one.
UsbEntry read_usb_entry(const nlohmann::json& object, int depth, bool* cut) {
  UsbEntry entry;
  if (!object.is_object()) return entry;
  entry.location_id = json_text(object, "USBKeyLocationID");
  entry.link_speed = json_text(object, "USBDeviceKeyLinkSpeed");
  entry.name = json_text(object, "_name");
  auto items = object.find("_items");
  if (items != object.end() && items->is_array() && !items->empty()) {
    // The entry at level 32 keeps its own fields and loses only its items. The flag travels up to
    // parse_usb_profile_json, which logs once for the whole tree.
    if (depth >= kMaxUsbDepth) {
      *cut = true;
      return entry;
    }
    for (const auto& item : *items) entry.items.push_back(read_usb_entry(item, depth + 1, cut));
  }
  return entry;
}

}  // namespace

DiskListing parse_disk_list_plist(const std::string& text) {
  DiskListing listing;
  // Set before parsing, so text that cannot be read still counts as an answer; parse_error tells
  // the two apart.
  listing.answered = true;
  PlistPtr root = parse_plist(text);
  if (!root) {
    listing.parse_error = "not an XML property list";
    return listing;
  }
  if (!is_dict(root.get())) {
    listing.parse_error = "the root is not a dictionary";
    return listing;
  }
  plist_t disks = plist_dict_get_item(root.get(), "AllDisksAndPartitions");
  // A dictionary without this array gives an empty listing and no parse_error.
  if (!disks || plist_get_node_type(disks) != PLIST_ARRAY) return listing;
  uint32_t count = plist_array_get_size(disks);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t dict = plist_array_get_item(disks, i);
    // Elements that are not dictionaries are skipped, so the listing can be shorter than the
    // array.
    if (!is_dict(dict)) continue;
    DiskEntry disk;
    disk.device_identifier = get_text(dict, "DeviceIdentifier").value_or("Unknown");
    disk.mount_point = get_text(dict, "MountPoint");
    disk.os_internal = get_flag(dict, "OSInternal");
    disk.volume_name = get_text(dict, "VolumeName");
    disk.size = static_cast<std::int64_t>(get_uint(dict, "Size").value_or(0));
    plist_t partitions = plist_dict_get_item(dict, "Partitions");
    if (partitions && plist_get_node_type(partitions) == PLIST_ARRAY) {
      uint32_t n = plist_array_get_size(partitions);
      for (uint32_t j = 0; j < n; ++j) {
        plist_t part = plist_array_get_item(partitions, j);
        if (is_dict(part)) disk.partitions.push_back(read_partition(part));
      }
    }
    listing.disks.push_back(std::move(disk));
  }
  return listing;
}

std::optional<DiskHardware> parse_disk_info_plist(const std::string& text) {
  PlistPtr root = parse_plist(text);
  // Only an unreadable document or a root of another type gives nullopt; missing keys get the
  // defaults below.
  if (!root || !is_dict(root.get())) return std::nullopt;
  DiskHardware hw;
  hw.device_tree_path = get_text(root.get(), "DeviceTreePath").value_or("");
  hw.bus_protocol = get_text(root.get(), "BusProtocol").value_or("Unknown");
  return hw;
}

// A missing data key means success with no entries, but a key that holds something other than an
// array is a parse failure.
UsbListing parse_usb_profile_json(const std::string& text) {
  UsbListing listing;
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
  // tested before any lookup.
  if (doc.is_discarded() || !doc.is_object()) {
    listing.status = UsbListing::Status::kParseFailed;
    return listing;
  }
  listing.status = UsbListing::Status::kOk;
  auto it = doc.find("SPUSBHostDataType");
  if (it == doc.end()) return listing;
  if (!it->is_array()) {
    listing.status = UsbListing::Status::kParseFailed;
    return listing;
  }
  bool cut = false;
  for (const auto& entry : *it) listing.entries.push_back(read_usb_entry(entry, 1, &cut));
  if (cut) logger.warning("USB 裝置樹超過 " + std::to_string(kMaxUsbDepth) + " 層，更深的裝置已略過");
  return listing;
}

RegistryDump parse_ioreg_plist(const std::string& text) {
  RegistryDump dump;
  PlistPtr root = parse_plist(text);
  if (!root) {
    dump.status = RegistryDump::Status::kParseFailed;
    dump.parse_error = "not an XML property list";
    return dump;
  }
  if (!is_dict(root.get())) {
    dump.status = RegistryDump::Status::kParseFailed;
    dump.parse_error = "the root is not a dictionary";
    return dump;
  }
  dump.status = RegistryDump::Status::kOk;
  // The nodes are copied into plain values, so the dump stays valid after root frees the property
  // list on return.
  dump.root = read_registry_node(root.get());
  return dump;
}

// Reads "label: value" lines in one pass and keeps the first match for each field. The type and
// mount point labels match in any case, the UUID label only as written.
PartitionInfo parse_partition_info_text(const std::string& text) {
  PartitionInfo info;
  bool type_told = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string line_upper = line;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes of UTF-8 names can be.
    for (char& c : line_upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // A type line counts only while no mount point has been found, so the order of the lines
    // matters. The value is cut from the original line, not the upper-case copy, to keep its
    // spelling.
    if (!info.mount_point && !type_told && line_upper.find("PARTITION TYPE:") != std::string::npos) {
      info.partition_type = trim_whitespace(line.substr(line.find(':') + 1));
      type_told = true;
    }
    if (!info.mount_point && line_upper.find("MOUNT POINT:") != std::string::npos) {
      info.mount_point = trim_whitespace(line.substr(line.find(':') + 1));
    }
    const std::string uuid_label = "Volume UUID:";
    if (const size_t at = line.find(uuid_label); !info.volume_uuid && at != std::string::npos) {
      std::string uuid = trim_whitespace(line.substr(at + uuid_label.size()));
      // An empty value is not stored, which lets a later line still supply the UUID.
      if (!uuid.empty()) info.volume_uuid = std::move(uuid);
    }
  }
  return info;
}

// Skips the header and takes the first field of the second line, without its folder: /dev/disk2s1
// gives disk2s1. Fewer than two lines, or a blank second line, give nullopt.
std::optional<std::string> parse_df_device(const std::string& text) {
  std::istringstream in(text);
  std::string header;
  std::string line;
  if (!std::getline(in, header) || !std::getline(in, line)) return std::nullopt;
  std::istringstream fields(line);
  std::string device;
  if (!(fields >> device)) return std::nullopt;
  size_t slash = device.find_last_of('/');
  return slash == std::string::npos ? device : device.substr(slash + 1);
}

// Removes a final "s" and its digits: disk2s1 becomes disk2. In disk2 the last "s" is the one
// inside "disk", and the "k" after it is no digit, so the name is returned whole.
std::string mac_whole_disk_name(const std::string& disk_id) {
  size_t s = disk_id.find_last_of('s');
  if (s == std::string::npos || s + 1 == disk_id.size()) return disk_id;
  for (size_t i = s + 1; i < disk_id.size(); ++i) {
    if (disk_id[i] < '0' || disk_id[i] > '9') return disk_id;
  }
  return disk_id.substr(0, s);
}

}  // namespace quorvel
