#pragma once
// One detected camera card: where it is mounted, its serial and backup date,
// and how it is attached. A value, set once by the card scan; safe to copy
// between threads.

#include <optional>
#include <string>

namespace quorvel {

struct SDCard {
  std::string mount_point;           // its last component is the card's task id
  std::optional<std::string> sn;     // absent only for a card without media
  std::optional<std::string> date;   // YYYYMMDD
  std::optional<std::string> model;  // only when the serial was generated in this scan
  bool has_media = false;
  std::optional<std::string> conn_info;
  std::string volume_name = "Untitled";
  std::string port_id = "Unknown";
  double size_gb = 0;

  // One line for diagnostics: <SDCard mount='…' name='…' size=…GB port='…'
  // sn='…' date='…' media=… conn='…'>.
  std::string to_string() const;
};

}  // namespace quorvel
