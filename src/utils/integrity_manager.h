#pragma once
// File digests and the comparison of a copy with its source.
// Holds no state; any thread may call it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// rsync's own whole-file sum (3.2 and later), which the verification can
// take from it instead of MD5 when that is cheaper to have it compute; any
// other name is OpenSSL's.
inline constexpr const char* kXxh128 = "xxh128";

class IntegrityManager {
 public:
  // The file's digest as lower-case hexadecimal text; absent when nothing
  // exists at the path (silently) or the file cannot be read (ERROR line).
  // Throws std::invalid_argument when `algo` names no available digest.
  // `stop` (may be null) is looked at between reads: once set, the digest
  // ends within one read and is absent, without a message. `on_read` (may
  // be empty) hears of the bytes of each read as it is digested.
  using ReadListener = std::function<void(int64_t bytes)>;
  static std::optional<std::string> calculate_hash(const std::string& file_path,
                                                   const std::string& algo = "md5", size_t chunk_size = 8192,
                                                   const std::atomic<bool>* stop = nullptr,
                                                   const ReadListener& on_read = {});
  // Several digests, in the order of `algos`, from one read of the file;
  // absent as above.
  static std::optional<std::vector<std::string>> calculate_hashes(const std::string& file_path,
                                                                  const std::vector<std::string>& algos,
                                                                  size_t chunk_size = 8192,
                                                                  const std::atomic<bool>* stop = nullptr,
                                                                  const ReadListener& on_read = {});
  // The same for a file already open for reading at `fd` (read from where
  // it stands to its end; not closed here); `file_path` names it in the
  // error line.
  static std::optional<std::string> calculate_hash_of_open(int fd, const std::string& file_path,
                                                           const std::string& algo = "md5",
                                                           size_t chunk_size = 8192,
                                                           const std::atomic<bool>* stop = nullptr,
                                                           const ReadListener& on_read = {});
  struct Verification {
    bool match = false;  // both digests present and equal
    std::optional<std::string> source_hash;
    std::optional<std::string> target_hash;
  };
  // Digests the source, then the target (even when the first is absent).
  // `algo` absent means CHECKSUM_ALGO.
  static Verification verify_files(const std::string& source_path, const std::string& target_path,
                                   const std::optional<std::string>& algo = std::nullopt);
};

}  // namespace quorvel
