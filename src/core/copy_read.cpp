#include "core/copy_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/media_read.h"
#include "utils/logger.h"
#include "utils/read_buffer.h"
#include "utils/stream_digest.h"

namespace quorvel {

namespace {

// Reads of 2 MiB keep a disk busier than 1 MiB (about 1.5 GB/s against
// 0.9 GB/s here, bypassing the cache), and more buys little; a multiple of
// any page size, as reads past the cache need.
constexpr size_t kReadSize = size_t(2) << 20;
constexpr int64_t kPage = 4096;

// No more than what is left of the copy, in whole pages: a read past the
// cache pins every page it asks for, so asking 2 MiB for a small photo made
// 2 MiB of each checking thread's buffer resident for nothing.
size_t request_size(int64_t file_size, int64_t done) {
  const int64_t left = std::max<int64_t>(file_size - done, 1);
  return static_cast<size_t>(std::min<int64_t>((left + kPage - 1) / kPage * kPage, kReadSize));
}

std::nullopt_t failed(const std::string& path, int err) {
  logger.error("Hash 計算失敗 " + path + ": " + std::strerror(err));
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> digest_copy_from_medium(const std::string& path,
                                                                const std::vector<std::string>& algos,
                                                                const std::atomic<bool>* stop,
                                                                const std::function<void(int64_t)>& on_read) {
  std::vector<StreamDigest> digests;
  for (const std::string& algo : algos) digests.emplace_back(algo);
  UniqueFd fd;
  do {
    fd = open_from_medium(path);
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return errno == ENOENT ? std::nullopt : failed(path, errno);
  struct stat st {};
  // A copy that grew after this goes on being read, a page at a time.
  const int64_t file_size = ::fstat(fd.get(), &st) == 0 ? st.st_size : INT64_MAX / 2;
  int64_t done = 0;
  unsigned char* const buffer = thread_read_buffer(kReadSize);
  for (;;) {
    if (stop && stop->load()) return std::nullopt;
    const ssize_t n = read_from_medium(fd.get(), buffer, request_size(file_size, done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(path, errno);
    if (n == 0) break;
    done += n;
    for (StreamDigest& digest : digests) digest.update(buffer, static_cast<size_t>(n));
    if (on_read) on_read(n);
  }
  std::vector<std::string> out;
  for (StreamDigest& digest : digests) out.push_back(digest.finish());
  return out;
}

}  // namespace quorvel
