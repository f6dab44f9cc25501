/*
 * Turns an absolute path into a file address and hands it to open_site with this page's own
 * failure text.
 */
#include "gui/report_opener.h"

namespace quorvel {

std::string file_url(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  // Unsigned, because a negative char would make c >> 4 a negative index into kHex. Byte 0xE5
  // gives 14 and 5, so "%E5".
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

void open_report(const std::string& page, const std::string& opener) {
  open_site(file_url(page), opener, "無法開啟報告");
}

}  // namespace quorvel
