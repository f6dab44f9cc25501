#include "utils/serial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "utils/text_utils.h"

namespace quorvel {

namespace {

SerialFile unreadable(std::string why) {
  SerialFile f;
  f.state = SerialFile::State::kUnreadable;
  f.error = std::move(why);
  return f;
}

std::string too_large() { return "larger than " + std::to_string(kMaxSerialFileBytes) + " bytes"; }

// What the name itself is, looked at without opening or following it.
std::optional<std::string> not_a_small_file(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a link, not a file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size > static_cast<off_t>(kMaxSerialFileBytes)) return too_large();
  return std::nullopt;
}

// At most one byte more than the limit, so a file that grew is still caught.
SerialFile read_bounded(int fd) {
  std::string content;
  char buf[kMaxSerialFileBytes + 1];
  while (content.size() <= kMaxSerialFileBytes) {
    ssize_t n = read(fd, buf, sizeof buf - content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(strerror(errno));
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  if (content.size() > kMaxSerialFileBytes) return unreadable(too_large());
  if (!is_valid_utf8(content)) return unreadable("not valid UTF-8 text");
  // Some editors start a UTF-8 file with a byte-order mark; it is no part of the text.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
  SerialFile f;
  f.state = SerialFile::State::kRead;
  f.serial = trim_whitespace(content);
  return f;
}

}  // namespace

SerialFile read_serial_file(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return unreadable(strerror(errno));
  }
  if (auto why = not_a_small_file(st)) return unreadable(*why);
  // Non-blocking and not through a link, in case the name changed since.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unreadable(strerror(errno));
  SerialFile f;
  if (fstat(fd, &st) != 0) {
    f = unreadable(strerror(errno));
  } else if (auto why = not_a_small_file(st)) {
    f = unreadable(*why);
  } else {
    f = read_bounded(fd);
  }
  close(fd);
  return f;
}

}  // namespace quorvel
