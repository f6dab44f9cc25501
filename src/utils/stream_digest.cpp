/*
 * Computes one checksum over data handed in piece by piece and gives it as hex text. The
 * constructor fills exactly one of xxh_ and evp_, and update and finish tell by xxh_ which library
 * to call. A failed start throws, so a constructed object has a started digest.
 */
#include "utils/stream_digest.h"

#include <stdexcept>

#include "utils/integrity_manager.h"

namespace quorvel {

namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

std::string to_hex(const unsigned char* data, unsigned int len) {
  static const char digits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0x3F gives '3', then 'f'.
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0xF];
  }
  return out;
}

}  // namespace

StreamDigest::StreamDigest(const std::string& algo) {
  if (algo == kXxh128) {
    xxh_.reset(XXH3_createState());
    if (!xxh_ || XXH3_128bits_reset(xxh_.get()) != XXH_OK)
      throw std::runtime_error("cannot start digest " + algo);
    return;
  }
  std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, algo.c_str(), nullptr));
  if (!md) throw std::invalid_argument("unsupported hash type " + algo);
  evp_.reset(EVP_MD_CTX_new());
  // The context keeps its own reference to the algorithm, so md may be freed on return.
  if (!evp_ || EVP_DigestInit_ex2(evp_.get(), md.get(), nullptr) != 1) {
    throw std::runtime_error("cannot start digest " + algo);
  }
}

void StreamDigest::update(const unsigned char* data, size_t size) {
  if (xxh_) {
    XXH3_128bits_update(xxh_.get(), data, size);
  } else {
    EVP_DigestUpdate(evp_.get(), data, size);
  }
}

std::string StreamDigest::finish() {
  if (xxh_) {
    XXH128_canonical_t canonical;
    // The canonical form is big-endian, so the text does not depend on the machine's byte order.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(xxh_.get()));
    return to_hex(canonical.digest, sizeof(canonical.digest));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(evp_.get(), digest, &len) != 1) throw std::runtime_error("cannot finish digest");
  return to_hex(digest, len);
}

}  // namespace quorvel
