/*
 * Asks for an exclusive rename first and falls back to the hard-link way only where that is
 * unsupported.
 */
#include <stdio.h>

#include <cerrno>

#include "utils/serial_write.h"

namespace quorvel {

int rename_at_no_replace(int dir_fd, const char* from, const char* to) {
  if (::renameatx_np(dir_fd, from, dir_fd, to, RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return errno;
  return rename_at_by_link(dir_fd, from, to);
}

}  // namespace quorvel
