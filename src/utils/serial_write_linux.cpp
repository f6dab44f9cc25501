/*
 * Tries the kernel's exclusive rename first and turns to the hard-link way only where the call or
 * its flag is unsupported.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "utils/serial_write.h"

namespace quorvel {

int rename_at_no_replace(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return rename_at_by_link(dir_fd, from, to);
}

}  // namespace quorvel
