#include "core/file_move.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quorvel {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the bytes, permissions and times of `source` into the open file `out`.
int copy_contents(const std::string& source, int out) {
  Fd in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in.fd < 0) return errno;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return errno;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
  ::fchmod(out, st.st_mode & 07777);
#if defined(__APPLE__)
  struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
  struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
  if (::futimens(out, times) != 0) return errno;
  // The source is deleted next: the copy must be on its device first.
  if (::fsync(out) != 0) return errno;
  return 0;
}

}  // namespace

std::error_code move_file_no_replace(const std::string& source, const std::string& destination) {
  int err = rename_no_replace(source, destination);
  if (err != EXDEV) return std::error_code(err, std::generic_category());

  // Across file systems: copy beside the destination under a hidden name and
  // rename it into place, so a failed copy never leaves a partial file under
  // the photo's name.
  namespace fs = std::filesystem;
  std::string temp = (fs::path(destination).parent_path() /
                      ("." + fs::path(destination).filename().string() + ".moving-XXXXXX"))
                         .string();
  Fd out;
  out.fd = ::mkstemp(temp.data());
  if (out.fd < 0) return std::error_code(errno, std::generic_category());
  err = copy_contents(source, out.fd);
  ::close(out.fd);
  out.fd = -1;
  if (err == 0) err = rename_no_replace(temp, destination);
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::error_code(err, std::generic_category());
  }
  if (::unlink(source.c_str()) != 0) {
    // The copy is complete; a source that cannot be deleted leaves two
    // identical files, which loses nothing.
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

}  // namespace quorvel
