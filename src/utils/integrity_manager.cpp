#include "utils/integrity_manager.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "config/config.h"
#include "utils/logger.h"
#include "utils/read_buffer.h"

namespace quorvel {

namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string to_hex(const unsigned char* data, unsigned int len) {
  static const char digits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

// A digest ready to be fed. Throws std::invalid_argument when `algo` names
// no available digest.
std::unique_ptr<EVP_MD_CTX, CtxDeleter> new_digest(const std::string& algo) {
  std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, algo.c_str(), nullptr));
  if (!md) throw std::invalid_argument("unsupported hash type " + algo);
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) {
    throw std::runtime_error("cannot start digest " + algo);
  }
  return ctx;
}

std::optional<std::string> hash_failed(const std::string& file_path, int err) {
  logger.error("Hash 計算失敗 " + file_path + ": " + std::strerror(err));
  return std::nullopt;
}

// Feeds the file from `fd` to its end into `ctx` and gives the digest.
std::optional<std::string> digest_from(int fd, const std::string& file_path, EVP_MD_CTX* ctx,
                                       size_t chunk_size, const std::atomic<bool>* stop,
                                       const IntegrityManager::ReadListener& on_read) {
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // A zero chunk would read nothing and digest the file as empty.
  const size_t read_size = chunk_size > 0 ? chunk_size : 8192;
  unsigned char* const buffer = thread_read_buffer(read_size);
  while (true) {
    if (stop && stop->load()) return std::nullopt;
    ssize_t n = ::read(fd, buffer, read_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return hash_failed(file_path, errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(n));
    if (on_read) on_read(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) throw std::runtime_error("cannot finish digest");
  return to_hex(digest, len);
}

}  // namespace

std::optional<std::string> IntegrityManager::calculate_hash(const std::string& file_path,
                                                            const std::string& algo, size_t chunk_size,
                                                            const std::atomic<bool>* stop,
                                                            const ReadListener& on_read) {
  std::error_code ec;
  if (!std::filesystem::exists(file_path, ec)) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx = new_digest(algo);
  int fd;
  do {
    fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return hash_failed(file_path, errno);
  std::optional<std::string> digest;
  try {
    digest = digest_from(fd, file_path, ctx.get(), chunk_size, stop, on_read);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return digest;
}

std::optional<std::string> IntegrityManager::calculate_hash_of_open(int fd, const std::string& file_path,
                                                                    const std::string& algo,
                                                                    size_t chunk_size,
                                                                    const std::atomic<bool>* stop,
                                                                    const ReadListener& on_read) {
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx = new_digest(algo);
  return digest_from(fd, file_path, ctx.get(), chunk_size, stop, on_read);
}

IntegrityManager::Verification IntegrityManager::verify_files(const std::string& source_path,
                                                              const std::string& target_path,
                                                              const std::optional<std::string>& algo) {
  std::string name = algo ? *algo : config.CHECKSUM_ALGO.get();
  Verification v;
  v.source_hash = calculate_hash(source_path, name);
  v.target_hash = calculate_hash(target_path, name);
  v.match = v.source_hash && v.target_hash && *v.source_hash == *v.target_hash;
  return v;
}

}  // namespace quorvel
