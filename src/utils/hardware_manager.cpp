/*
 * Tells which port and bus a path's disk hangs on, and how fast the link is. A path is first
 * turned into a disk id; from there get_connection_info takes the location from the device tree
 * path and looks it up in the USB listing, while get_port_id climbs the registry tree. The listing
 * and the tree come from disk_source() and are kept as two snapshots that share one lock, one
 * clock and one lifetime, CACHE_TTL_SEC. A failed query leads to a fallback text or an older
 * snapshot.
 */
#include "utils/hardware_manager.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/disk_source.h"
#include "utils/logger.h"

namespace quorvel {

namespace {

struct UsbCache {
  std::vector<UsbEntry> entries;
  // Clock reading in seconds from before the query; 0 makes the snapshot stale at once under the
  // system clock.
  double time = 0;
};
struct RegistryCache {
  RegistryNode root;
  double time = 0;
};

// Snapshots are immutable once published; the lock guards only the swap of
// the pointers, never a query, so a slow refresh does not hold up readers.
std::mutex cache_lock;
std::shared_ptr<const UsbCache> usb_cache;            // guarded by cache_lock
std::shared_ptr<const RegistryCache> registry_cache;  // guarded by cache_lock
std::function<double()> clock_override;               // guarded by cache_lock

// The override runs while cache_lock is held, so it must not call anything here that takes the
// lock: the mutex is not recursive.
double now_seconds() {
  {
    std::lock_guard<std::mutex> lock(cache_lock);
    if (clock_override) return clock_override();
  }
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<const UsbCache> load_usb() {
  std::lock_guard<std::mutex> lock(cache_lock);
  return usb_cache;
}
std::shared_ptr<const RegistryCache> load_registry() {
  std::lock_guard<std::mutex> lock(cache_lock);
  return registry_cache;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Depth-first, a device before those listed under it, and the first match wins. The result points
// into `entries`, so the caller must keep the snapshot alive while using it.
const UsbEntry* find_usb(const std::vector<UsbEntry>& entries, const std::string& prefix) {
  for (const auto& e : entries) {
    if (e.location_id && !e.location_id->empty() && e.location_id->rfind(prefix, 0) == 0) return &e;
    if (const UsbEntry* found = find_usb(e.items, prefix)) return found;
  }
  return nullptr;
}

// Depth-first, a node before its children; fills chain root..found.
bool find_chain(const RegistryNode& node, const std::string& bsd_name,
                std::vector<const RegistryNode*>* chain) {
  chain->push_back(&node);
  if (node.is_dictionary && node.bsd_name && *node.bsd_name == bsd_name) return true;
  for (const auto& child : node.children) {
    if (find_chain(child, bsd_name, chain)) return true;
  }
  // A branch without the disk takes itself off again, so on failure the chain is as it was before
  // the call.
  chain->pop_back();
  return false;
}

// A disk's bus as the window shows it: in Chinese, the technical names
// (USB, SD, NVMe, SATA, ...) kept as they are known.
std::string bus_text(const std::optional<std::string>& protocol) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"USB", "USB"},
      {"Secure Digital", "SD 讀卡槽"},
      {"SD", "SD 讀卡槽"},
      {"NVMe", "NVMe"},
      {"PCI-Express", "PCIe"},
      {"PCI", "PCIe"},
      {"SATA", "SATA"},
      {"ATA", "ATA"},
      {"SAS", "SAS"},
      {"SCSI", "SCSI"},
      {"Thunderbolt", "Thunderbolt"},
      {"FireWire", "FireWire"},
      {"Fibre Channel", "光纖通道"},
      {"Apple Fabric", "Apple 內部匯流排"},
      {"VirtIO", "虛擬機磁碟 VirtIO"},
      {"Virtual", "虛擬磁碟"},
      {"Virtual Interface", "虛擬磁碟"},
      {"Disk Image", "磁碟映像檔"},
  };
  // Names are compared whole and case-sensitively; an absent or unlisted protocol gets the unknown
  // text below.
  for (const auto& [name, text] : kTexts)
    if (protocol && *protocol == name) return text;
  return "介面不明";
}

}  // namespace

// Readers that already hold a snapshot keep it until they let go; the clock override is left in
// place.
void HardwareManager::_reset_caches() {
  std::lock_guard<std::mutex> lock(cache_lock);
  usb_cache.reset();
  registry_cache.reset();
}

void HardwareManager::_set_clock(std::function<double()> clock) {
  std::lock_guard<std::mutex> lock(cache_lock);
  clock_override = std::move(clock);
}

std::string HardwareManager::get_connection_info(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return "位置未知";
  auto disk_id = _get_disk_id(path);
  if (!disk_id) return "無法識別磁碟";
  // Both parts can be absent: without a location the USB listing is not asked, and only the bus
  // text is shown.
  auto [location_id, protocol] = _get_hardware_ids(*disk_id);
  const std::string protocol_text = bus_text(protocol);
  if (!location_id) return "內置或未知 (" + protocol_text + ")";
  UsbInfo info = _match_location_to_info(*location_id);
  std::string speed = info.speed && !info.speed->empty() ? *info.speed : "未知速度";
  if (info.name && !info.name->empty()) return *info.name + " (" + speed + ")";
  return protocol_text + " (" + speed + ")";
}

std::string HardwareManager::port_text(const std::string& port_id) {
  if (port_id == "Internal") return "內建";
  if (port_id == "Unknown") return "不明";
  return port_id;
}

// Builds the id from the location without its "0x" and trailing zeros, plus the logical unit if
// there is one, which tells apart slots sharing a location: "0x14200000" with unit 1 becomes
// "142-L1". A location of zeros only gives "0".
std::string HardwareManager::get_port_id(const std::string& path) {
  auto disk_id = _get_disk_id(path);
  if (!disk_id) return "Unknown";
  HardwareDetails details = _get_hardware_details(*disk_id);
  if (!details.location_id) return "Internal";
  std::string hex;
  const std::string& loc = *details.location_id;
  for (size_t i = 0; i < loc.size(); ++i) {
    if (loc.compare(i, 2, "0x") == 0) {
      ++i;
      continue;
    }
    hex += loc[i];
  }
  while (!hex.empty() && hex.back() == '0') hex.pop_back();
  if (hex.empty()) hex = "0";
  if (details.logical_unit) return hex + "-L" + *details.logical_unit;
  return hex;
}

std::optional<std::string> HardwareManager::_get_disk_id(const std::string& path) {
  return disk_source().device_of_path(path);
}

// Takes the hex digits after the last "@" and pads them on the right to eight: "...@142" gives
// "0x14200000". Nothing after the "@", or any other character there, such as a comma, gives no
// location.
std::optional<std::string> HardwareManager::location_id_from_device_tree_path(const std::string& path) {
  size_t at = path.find_last_of('@');
  if (at == std::string::npos || at + 1 == path.size()) return std::nullopt;
  std::string digits = path.substr(at + 1);
  for (char c : digits) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  std::string location = "0x" + digits;
  if (location.size() < 10) location.append(10 - location.size(), '0');
  return location;
}

std::pair<std::optional<std::string>, std::optional<std::string>> HardwareManager::_get_hardware_ids(
    const std::string& disk_id) {
  DiskSource& source = disk_source();
  auto hw = source.disk_hardware(source.whole_disk_name(disk_id));
  if (!hw) return {std::nullopt, std::nullopt};
  return {location_id_from_device_tree_path(hw->device_tree_path), hw->bus_protocol};
}

namespace {

// Refreshes the USB cache when it is stale and returns the snapshot the
// caller must use: loading it again afterwards could meet a newer one.
std::shared_ptr<const UsbCache> refreshed_usb_cache() {
  double now = now_seconds();
  auto current = load_usb();
  if (current && now - current->time < HardwareManager::CACHE_TTL_SEC) return current;
  UsbListing listing = disk_source().usb_devices();
  if (listing.status == UsbListing::Status::kNoOutput) return current;  // a stale cache stays in use
  auto fresh = std::make_shared<UsbCache>();
  if (listing.status == UsbListing::Status::kOk) {
    fresh->entries = std::move(listing.entries);
    // Dated from before the query, so the time a slow query takes counts towards the snapshot's
    // age.
    fresh->time = now;
  }  // unreadable: an empty cache dated 0, so the next call asks again
  std::lock_guard<std::mutex> lock(cache_lock);
  usb_cache = fresh;
  return fresh;
}

}  // namespace

void HardwareManager::_refresh_usb_cache() { refreshed_usb_cache(); }

HardwareManager::UsbInfo HardwareManager::_match_location_to_info(const std::string& location_id) {
  // This pointer keeps the entries alive while `found` points into them, even if another thread
  // swaps the cache.
  auto cache = refreshed_usb_cache();
  if (!cache || cache->entries.empty()) return {};
  // Six characters are "0x" and the first four hex digits: "0x14200000" is looked up as "0x1420",
  // so entries differing only in later digits match too.
  const UsbEntry* found = find_usb(cache->entries, location_id.substr(0, 6));
  if (!found) return {};
  return {found->link_speed, found->name};
}

// Finds the whole disk in the registry tree and collects its location and logical unit from the
// disk and its ancestors. When a refresh fails, the older snapshot stays in use; without one, or
// when the disk is not in the tree, every field stays at its default.
HardwareManager::HardwareDetails HardwareManager::_get_hardware_details(const std::string& disk_id) {
  DiskSource& source = disk_source();
  std::string whole = source.whole_disk_name(disk_id);
  double now = now_seconds();
  auto cache = load_registry();
  if (!cache || now - cache->time > CACHE_TTL_SEC) {
    RegistryDump dump = source.registry();
    if (dump.status == RegistryDump::Status::kOk) {
      auto fresh = std::make_shared<RegistryCache>();
      fresh->root = std::move(dump.root);
      fresh->time = now;
      std::lock_guard<std::mutex> lock(cache_lock);
      registry_cache = fresh;
      cache = fresh;
    } else if (dump.status == RegistryDump::Status::kParseFailed) {
      logger.log("解析 ioreg 緩存失敗: " + dump.parse_error, "DEBUG");
    }
  }
  if (!cache || cache->root.empty()) return {};
  std::vector<const RegistryNode*> chain;
  if (!find_chain(cache->root, whole, &chain)) return {};
  HardwareDetails details;
  details.protocol = "USB";
  // From the disk up to the root, so the nearest node with a value wins; location and unit may
  // come from different nodes.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const RegistryNode& node = **it;
    if (!node.is_dictionary) continue;
    if (!details.location_id) {
      // An unreadable locationID met before any good one ends the search with nothing, rather than
      // taking the location of a device further up.
      if (node.bad_value && node.bad_value->rfind("locationID", 0) == 0) {
        logger.log("解析 ioreg 硬體細節失敗 " + disk_id + ": " + *node.bad_value, "DEBUG");
        return {};
      }
      if (node.location_id) {
        char buf[24];
        // Zero-padded to eight digits, the same form the device tree path gives: 337641472 becomes
        // "0x14200000". Even sixteen digits fit the buffer.
        snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(*node.location_id));
        details.location_id = buf;
      }
    }
    if (!details.logical_unit) {
      // On one node its own unit number goes before the protocol's.
      if (node.logical_unit) {
        details.logical_unit = std::to_string(*node.logical_unit);
      } else if (node.protocol_logical_unit) {
        details.logical_unit = std::to_string(*node.protocol_logical_unit);
      }
    }
  }
  return details;
}

}  // namespace quorvel
