#pragma once
// How the volume holding a path is attached: the connection text (a USB
// device's name and link speed) and the port id (a short code that tells
// physical ports and the units of a multi-slot reader apart).
//
// Class-level operations; any thread may call them at any time. The USB
// tree and the registry tree are cached for CACHE_TTL_SEC; a refresh swaps
// in a whole new snapshot, so a reader never sees a half-replaced cache.
// Nothing here throws or logs above DEBUG: failures end in fixed texts.

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

class HardwareManager {
 public:
  static constexpr double CACHE_TTL_SEC = 5.0;

  // "{name} ({speed})", "{protocol} ({speed})", "內置或未知 ({protocol})",
  // "無法識別磁碟" or "位置未知".
  static std::string get_connection_info(const std::string& path);
  // "223-L0", "001", "0", "Internal" or "Unknown".
  static std::string get_port_id(const std::string& path);
  // A port id as a person reads it: "內建" for "Internal", "不明" for
  // "Unknown", a USB location as it is.
  static std::string port_text(const std::string& port_id);

  static std::optional<std::string> _get_disk_id(const std::string& path);
  // (location id, bus protocol) of a disk from its device-tree path.
  static std::pair<std::optional<std::string>, std::optional<std::string>> _get_hardware_ids(
      const std::string& disk_id);

  struct UsbInfo {
    std::optional<std::string> speed;
    std::optional<std::string> name;
  };
  // The first USB entry (depth-first) whose location id begins with the first
  // six characters of location_id; an empty record when none does.
  static UsbInfo _match_location_to_info(const std::string& location_id);
  static void _refresh_usb_cache();

  struct HardwareDetails {
    std::optional<std::string> location_id;
    std::string protocol = "Unknown";
    std::optional<std::string> logical_unit;
  };
  // Location id and logical unit from the registry chain above the disk.
  static HardwareDetails _get_hardware_details(const std::string& disk_id);

  // "…@223" -> "0x22300000": the hexadecimal digits after a final "@",
  // padded on the right to ten characters; absent without such an ending.
  static std::optional<std::string> location_id_from_device_tree_path(const std::string& path);

  // Tests: forget both caches; read the time from `clock` (wall-clock
  // seconds) instead of the system clock, or the system clock again with {}.
  static void _reset_caches();
  static void _set_clock(std::function<double()> clock);
};

}  // namespace quorvel
