#pragma once
// One digest fed piece by piece: OpenSSL's by name, or xxh128 (rsync's own
// whole-file sum, given as xxhsum gives it). Belongs to one thread at a time.

#include <openssl/evp.h>
#include <xxhash.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorvel {

class StreamDigest {
 public:
  // Throws std::invalid_argument when `algo` names no available digest.
  explicit StreamDigest(const std::string& algo);
  void update(const unsigned char* data, size_t size);
  // The digest as lower-case hexadecimal text; once.
  std::string finish();

 private:
  struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  struct XxhDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxDeleter> evp_;
  std::unique_ptr<XXH3_state_t, XxhDeleter> xxh_;
};

}  // namespace quorvel
