#include "utils/serial_write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/logger.h"

namespace quorvel {

namespace {

// The whole content into a fresh file, on the medium before it is closed.
// Returns an errno value or 0.
int write_fresh_file(int dir_fd, const std::string& temp, const std::string& content) {
  // Never a file the card already holds under that name: a link planted
  // there would send the serial anywhere on the computer.
  unlinkat(dir_fd, temp.c_str(), 0);
  int fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  size_t done = 0;
  while (done < content.size() && error == 0) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int give_name(int dir_fd, const std::string& temp, const std::string& name, bool replace) {
  if (!replace) return rename_at_no_replace(dir_fd, temp.c_str(), name.c_str());
  return renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

SerialWrite write_serial_at(int dir_fd, const std::string& name, const std::string& content, bool replace,
                            int max_retries) {
  const std::string temp = "." + name + "." + std::to_string(getpid()) + ".tmp";
  for (int attempt = 1; attempt <= max_retries; ++attempt) {
    int error = write_fresh_file(dir_fd, temp, content);
    if (error == 0) error = give_name(dir_fd, temp, name, replace);
    if (error == 0) return SerialWrite::kWritten;
    unlinkat(dir_fd, temp.c_str(), 0);
    if (error == EEXIST && !replace) return SerialWrite::kExists;
    logger.warning("Attempt " + std::to_string(attempt) + " failed: " + strerror(error));
  }
  return SerialWrite::kFailed;
}

int rename_at_by_link(int dir_fd, const char* from, const char* to) {
  if (linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    unlinkat(dir_fd, from, 0);
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  struct stat st;
  if (fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
}

}  // namespace quorvel
