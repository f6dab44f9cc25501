#include "core/copy_read.h"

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
  unsigned char* const buffer = thread_read_buffer(kReadSize);
  for (;;) {
    if (stop && stop->load()) return std::nullopt;
    const ssize_t n = read_from_medium(fd.get(), buffer, kReadSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(path, errno);
    if (n == 0) break;
    for (StreamDigest& digest : digests) digest.update(buffer, static_cast<size_t>(n));
    if (on_read) on_read(n);
  }
  std::vector<std::string> out;
  for (StreamDigest& digest : digests) out.push_back(digest.finish());
  return out;
}

}  // namespace quorvel
