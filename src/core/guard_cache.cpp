/*
 * Keeps one short string in a file and reads it back. The writer makes the folder, fills a
 * temporary file in it and renames that over the final name. The reader accepts a regular file
 * only and trims what it finds. Failures leave both as exceptions that carry the path and the
 * system's error text.
 */
#include "core/guard_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "utils/text_utils.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

void write_all(int fd, const std::string& text, const fs::path& path) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in for it; looping on would never end.
    if (n <= 0) fail("cannot write", path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
}

// Makes each missing folder of `folder` with owner-only permissions.
void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return;
  // Parents come first because mkdir makes one level only. The root is its own parent, which ends
  // the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder) make_private_folder(folder.parent_path());
  // EEXIST passes, so another process that makes the folder between the check and this call does
  // no harm.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create", folder, errno);
}

}  // namespace

fs::path disk_cache_file() { return guard_cache_folder() / "target_disk.txt"; }

void write_disk_cache(const fs::path& file, const std::string& device) {
  make_private_folder(file.parent_path());
  // A fresh file beside it, renamed over the name: a rename replaces a link
  // itself and never writes through it.
  std::string temp = (file.parent_path() / (".target_disk.XXXXXX")).string();
  // mkstemp fills in the X's inside temp itself, so the later rename and unlink use the real name.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail("cannot create", temp, errno);
  try {
    write_all(fd, device, temp);
    if (::close(fd) != 0) fail("cannot write", temp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    // Kept before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    fail("cannot replace", file, error);
  }
}

std::optional<std::string> read_disk_cache(const fs::path& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat check below
  // then turns it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read", file, errno);
  }
  struct stat st {};
  std::string content;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  }
  char buffer[512];
  // A device path is short: anything longer is not ours, and the guard
  // refuses it.
  while (!error && content.size() <= 4096) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    // The size is tested before each read, so content can reach 4608 bytes at most: 4096 and one
    // full buffer.
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (error) fail("cannot read", file, error);
  return trim_whitespace(content);
}

}  // namespace quorvel
