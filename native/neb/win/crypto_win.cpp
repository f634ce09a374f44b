// SHA-256 through Windows CNG (BCrypt). Ed25519 is not among CNG's
// algorithms: checking a signature throws, so that an update signed with
// neb.trust.key fails closed instead of running unchecked files.
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include "debug.h"
#include "signature.h"

namespace signature {

bool verify(const std::string&, const std::string&, const std::string&) {
  throw NebError(
      "this Windows build cannot check Ed25519 signatures: updates that neb.trust.key requires "
      "to be signed are refused");
}

struct Sha256::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Sha256::Sha256() : impl_(new Impl) {
  if (BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw NebError("cannot set up SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ULONG piece = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), piece, 0) != 0)
      throw NebError("SHA-256 failed");
    p += piece;
    n -= piece;
  }
}

std::string Sha256::hex() {
  unsigned char d[32];
  if (BCryptFinishHash(impl_->hash, d, sizeof d, 0) != 0) throw NebError("SHA-256 failed");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace signature
