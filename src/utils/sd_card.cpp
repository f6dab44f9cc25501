/*
 * Formats a card's fields as one line of text, with absent optional values shown as None.
 */
#include "utils/sd_card.h"

#include <cstdio>

namespace quorvel {

std::string SDCard::to_string() const {
  char size[64];
  // One decimal is kept, so 59.48 becomes "59.5".
  snprintf(size, sizeof size, "%.1f", size_gb);
  auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("None"); };
  return "<SDCard mount='" + mount_point + "' name='" + volume_name + "' size=" + size + "GB port='" +
         port_id + "' sn='" + text(sn) + "' date='" + text(date) +
         "' media=" + (has_media ? "True" : "False") + " conn='" + text(conn_info) + "'>";
}

}  // namespace quorvel
