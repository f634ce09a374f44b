// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, used to store and check the
// salted password hashes of database accounts. Self-contained so that the
// layer needs nothing beyond SQLite.
#ifndef TW_OCI_SHA256_H
#define TW_OCI_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tw::oci {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t len);
  Digest finish();

 private:
  void block(const uint8_t* p);
  uint32_t h_[8];
  uint8_t buf_[64];
  size_t used_ = 0;
  uint64_t total_ = 0;
};

Digest sha256(const void* data, size_t len);
Digest hmacSha256(const void* key, size_t keylen, const void* msg, size_t msglen);
// Derives `outlen` bytes (at most 32 per block, any length allowed).
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations,
                         size_t outlen);

}  // namespace tw::oci

#endif
