/*
 * Asks the kernel for an exclusive rename, and turns to lstat plus a plain rename when that call
 * fails with ENOTSUP or EINVAL.
 */
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/file_move.h"

namespace quorvel {

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 0;
  if (errno != ENOTSUP && errno != EINVAL) return errno;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace quorvel
