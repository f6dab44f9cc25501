#include "config/settings_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

std::string failure(const std::string& what, const fs::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

// Opens a file that does not exist yet, never through a link, with exactly
// `mode`: open() alone would take the umask's bits away.
int create_exclusive(const fs::path& path, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(failure("cannot write", path, errno));
  if (::fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw std::runtime_error(failure("cannot set the permissions of", path, error));
  }
  return fd;
}

// Writes everything, lets it reach the disk and closes; on failure the file
// is removed again.
void write_all_and_close(int fd, const fs::path& path, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  int error = 0;
  while (error == 0 && left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    throw std::runtime_error(failure("cannot write", path, error));
  }
}

// The rename or the new name reaches the disk with its folder.
void sync_folder_of(const fs::path& path) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The link's own text, read without following it.
fs::path read_link(const fs::path& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) throw std::runtime_error(failure("cannot resolve", link, errno));
  if (static_cast<size_t>(n) == target.size())
    throw std::runtime_error(failure("cannot resolve", link, ENAMETOOLONG));
  target.resize(static_cast<size_t>(n));
  return target;
}

// The file a chain of links ends at, whether or not that file exists yet
// (a dangling link gets its target created, never replaced by a file).
// Relative targets count from the folder of the link that names them.
fs::path link_target(const fs::path& link_or_file) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit for a path
  fs::path path = link_or_file;
  for (int followed = 0;; ++followed) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
    if (followed == kMaxLinks) throw std::runtime_error(failure("cannot resolve", link_or_file, ELOOP));
    const fs::path target = read_link(path);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
}

}  // namespace

void replace_file_content(const fs::path& link_or_file, const std::string& text) {
  const fs::path path = link_target(link_or_file);
  fs::path temp = path;
  temp += ".tmp";
  ::unlink(temp.c_str());  // a leftover of a crash, or a planted link: never followed
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  write_all_and_close(create_exclusive(temp, mode), temp, text);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(failure("cannot replace", path, error));
  }
  sync_folder_of(path);
}

void write_new_file(const fs::path& path, const std::string& text, mode_t mode) {
  write_all_and_close(create_exclusive(path, mode), path, text);
  sync_folder_of(path);
}

}  // namespace quorvel
