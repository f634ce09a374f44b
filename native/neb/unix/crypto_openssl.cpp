// Ed25519 verification and SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <memory>

#include "debug.h"
#include "signature.h"

namespace signature {

namespace {

// Deleters let unique_ptr free the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

}  // namespace

bool verify(const std::string& publicKey, const std::string& message, const std::string& sig) {
  // Wrong sizes are rejected before any library call, as "not valid".
  if (publicKey.size() != kPublicKeyBytes || sig.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null digest type; it is checked in the single
  // EVP_DigestVerify call below rather than through update calls.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Only a return of 1 means valid; 0 and negative error codes both become false.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// The context is freed when the Sha256 that owns this Impl is destroyed.
struct Sha256::Impl {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : impl_(new Impl) {
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) != 1)
    throw NebError("cannot set up SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) {
  if (EVP_DigestUpdate(impl_->ctx.get(), data, n) != 1) throw NebError("SHA-256 failed");
}

// Finalizes the context; SHA-256 yields 32 bytes, so 64 characters. A byte 0xA7 gives 'a' from its
// high nibble 10 and '7' from its low nibble.
std::string Sha256::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), d, &len) != 1) throw NebError("SHA-256 failed");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

}  // namespace signature
