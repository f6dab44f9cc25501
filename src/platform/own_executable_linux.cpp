/*
 * Reads the kernel's link to the running binary; a failed read gives an empty path.
 */
#include <system_error>

#include "platform/own_executable.h"

namespace quorvel {

std::filesystem::path own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace quorvel
