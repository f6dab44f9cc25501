/*
 * Streams a file once through one or more digests and compares two files by the resulting texts.
 * Calls that take a path open and hold the file themselves, while the descriptor form borrows the
 * caller's; both end in the same read loop, which gives every digest the same bytes. An absent
 * result passes up unchanged through each layer, and only a failed open or read adds an error line
 * on the way.
 */
#include "utils/integrity_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "config/config.h"
#include "utils/logger.h"
#include "utils/read_buffer.h"
#include "utils/stream_digest.h"
#include "utils/unique_fd.h"

namespace quorvel {

namespace {

std::vector<StreamDigest> new_digests(const std::vector<std::string>& algos) {
  std::vector<StreamDigest> digests;
  digests.reserve(algos.size());
  for (const std::string& algo : algos) digests.emplace_back(algo);
  return digests;
}

// Takes the error number as an argument because building the message could change errno; the
// absent value it returns lets a caller log and leave in one statement.
std::optional<std::vector<std::string>> hash_failed(const std::string& file_path, int err) {
  logger.error("Hash 計算失敗 " + file_path + ": " + std::strerror(err));
  return std::nullopt;
}

// Feeds the file from `fd` to its end into every digest, in one read, and
// gives them in order.
std::optional<std::vector<std::string>> digests_from(int fd, const std::string& file_path,
                                                     std::vector<StreamDigest>& digests, size_t chunk_size,
                                                     const std::atomic<bool>* stop,
                                                     const IntegrityManager::ReadListener& on_read) {
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // A zero chunk would read nothing and digest the file as empty.
  const size_t read_size = chunk_size > 0 ? chunk_size : 8192;
  unsigned char* const buffer = thread_read_buffer(read_size);
  while (true) {
    // A set flag drops the bytes digested so far: a digest of part of a file is never handed out.
    if (stop && stop->load()) return std::nullopt;
    ssize_t n = ::read(fd, buffer, read_size);
    if (n < 0) {
      // A signal came before any byte was read, so nothing is lost by reading again; the stop flag
      // is looked at on the way.
      if (errno == EINTR) continue;
      return hash_failed(file_path, errno);
    }
    if (n == 0) break;
    // Only the n bytes just read count, as a read may be short: 20000 bytes in chunks of 8192
    // arrive as 8192, 8192 and 3616 when each read is filled.
    for (StreamDigest& digest : digests) digest.update(buffer, static_cast<size_t>(n));
    if (on_read) on_read(n);
  }
  std::vector<std::string> out;
  for (StreamDigest& digest : digests) out.push_back(digest.finish());
  return out;
}

// Needs at least one digest in a present list, which holds because both callers ask for exactly
// one algorithm.
std::optional<std::string> first_of(std::optional<std::vector<std::string>> digests) {
  if (!digests) return std::nullopt;
  return std::move(digests->front());
}

}  // namespace

std::optional<std::string> IntegrityManager::calculate_hash(const std::string& file_path,
                                                            const std::string& algo, size_t chunk_size,
                                                            const std::atomic<bool>* stop,
                                                            const ReadListener& on_read) {
  return first_of(calculate_hashes(file_path, {algo}, chunk_size, stop, on_read));
}

std::optional<std::vector<std::string>> IntegrityManager::calculate_hashes(const std::string& file_path,
                                                                           const std::vector<std::string>& algos,
                                                                           size_t chunk_size,
                                                                           const std::atomic<bool>* stop,
                                                                           const ReadListener& on_read) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::exists(file_path, ec)) return std::nullopt;
  // Made before the file is opened, so an exception over an algorithm name leaves no descriptor
  // behind.
  std::vector<StreamDigest> digests = new_digests(algos);
  int fd;
  do {
    fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return hash_failed(file_path, errno);
  const UniqueFd held(fd);
  return digests_from(fd, file_path, digests, chunk_size, stop, on_read);
}

std::optional<std::string> IntegrityManager::calculate_hash_of_open(int fd, const std::string& file_path,
                                                                    const std::string& algo,
                                                                    size_t chunk_size,
                                                                    const std::atomic<bool>* stop,
                                                                    const ReadListener& on_read) {
  std::vector<StreamDigest> digests = new_digests({algo});
  return first_of(digests_from(fd, file_path, digests, chunk_size, stop, on_read));
}

IntegrityManager::Verification IntegrityManager::verify_files(const std::string& source_path,
                                                              const std::string& target_path,
                                                              const std::optional<std::string>& algo) {
  // Settled once for both files, so a setting changed between the two reads cannot make equal
  // files differ.
  std::string name = algo ? *algo : config.CHECKSUM_ALGO.get();
  Verification v;
  v.source_hash = calculate_hash(source_path, name);
  v.target_hash = calculate_hash(target_path, name);
  // Both must be present first: two absent optionals compare equal, and two unreadable files would
  // pass as a match.
  v.match = v.source_hash && v.target_hash && *v.source_hash == *v.target_hash;
  return v;
}

}  // namespace quorvel
