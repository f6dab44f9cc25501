#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "platform/own_executable.h"

namespace quorvel {

std::filesystem::path own_executable() {
  // macOS has no /proc: ask the loader, whose answer may still hold links.
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical(std::filesystem::path(buffer.c_str()), ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace quorvel
