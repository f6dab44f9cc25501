#include "platform/tool_folders.h"

namespace quorvel {

std::vector<std::string> preferred_tool_folders() {
  // Homebrew on Apple silicon, then on Intel Macs (where exiftool's own
  // installer puts it too).
  return {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"};
}

}  // namespace quorvel
