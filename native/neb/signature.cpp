// Ed25519 signatures and SHA-256 through OpenSSL's libcrypto; the index.sig
// text format.
#include "signature.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "debug.h"

namespace signature {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

const char kMagic[] = "tarnwick-signature 1";

// The next line of data[*at .. n) without its '\n'; false at the end or
// when the line has no '\n'.
bool nextLine(const char* data, size_t n, size_t* at, std::string* line) {
  if (*at >= n) return false;
  const void* nl = memchr(data + *at, '\n', n - *at);
  if (!nl) return false;
  size_t end = static_cast<const char*>(nl) - data;
  line->assign(data + *at, end - *at);
  *at = end + 1;
  return true;
}

bool startsWith(const std::string& s, const char* prefix, std::string* rest) {
  size_t k = strlen(prefix);
  if (s.compare(0, k, prefix) != 0) return false;
  *rest = s.substr(k);
  return true;
}

}  // namespace

std::string base64Encode(const unsigned char* data, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(n));
  out.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return out;
}

bool base64Decode(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
  for (char c : text)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
  std::string buf(text.size() / 4 * 3, '\0');
  int len = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&buf[0]),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  if (len < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes: drop them.
  size_t pad = 0;
  if (text[text.size() - 1] == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  if (pad > static_cast<size_t>(len)) return false;
  buf.resize(static_cast<size_t>(len) - pad);
  // Only the one canonical spelling: no '=' inside, no stray bits in the
  // last character.
  if (base64Encode(reinterpret_cast<const unsigned char*>(buf.data()), buf.size()) != text)
    return false;
  *out = std::move(buf);
  return true;
}

bool parseSignatureFile(const char* data, size_t n, SignatureFile* out, std::string* why) {
  if (n > static_cast<size_t>(kMaxSignatureFile)) {
    *why = "index.sig is larger than " + std::to_string(kMaxSignatureFile) + " bytes";
    return false;
  }
  size_t at = 0;
  std::string line, rest;
  if (!nextLine(data, n, &at, &line) || line != kMagic) {
    *why = "index.sig does not start with the line \"" + std::string(kMagic) + "\"";
    return false;
  }
  if (!nextLine(data, n, &at, &line) || !startsWith(line, "version ", &rest) || rest.empty() ||
      rest.size() > 19 || rest.find_first_not_of("0123456789") != std::string::npos ||
      (rest.size() > 1 && rest[0] == '0')) {
    *why = "index.sig has no valid version line";
    return false;
  }
  out->version = strtoull(rest.c_str(), nullptr, 10);
  std::string sig;
  if (!nextLine(data, n, &at, &line) || !startsWith(line, "signature ", &rest) ||
      !base64Decode(rest, &sig) || sig.size() != kSignatureBytes) {
    *why = "index.sig has no valid signature line";
    return false;
  }
  if (at != n) {
    *why = "index.sig has data after the signature line";
    return false;
  }
  out->signature = std::move(sig);
  return true;
}

std::string formatSignatureFile(const SignatureFile& sig) {
  return std::string(kMagic) + "\nversion " + std::to_string(sig.version) + "\nsignature " +
         base64Encode(reinterpret_cast<const unsigned char*>(sig.signature.data()),
                      sig.signature.size()) +
         "\n";
}

std::string signedMessage(uint64_t version, const std::string& osd, const std::string& xml) {
  std::string m = std::string(kMagic) + "\nversion " + std::to_string(version) + "\nindex.osd " +
                  std::to_string(osd.size()) + "\n";
  m.reserve(m.size() + osd.size() + xml.size() + 32);
  m += osd;
  m += "\nindex.xml " + std::to_string(xml.size()) + "\n";
  m += xml;
  return m;
}

bool verify(const std::string& publicKey, const std::string& message, const std::string& sig) {
  if (publicKey.size() != kPublicKeyBytes || sig.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool parsePublicKey(const std::string& text, std::string* raw) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  std::string key;
  if (!base64Decode(text.substr(b, e - b + 1), &key) || key.size() != kPublicKeyBytes) return false;
  *raw = std::move(key);
  return true;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    throw NebError("cannot set up SHA-256");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, size_t n) {
  if (EVP_DigestUpdate(ctx_, data, n) != 1) throw NebError("SHA-256 failed");
}

std::string Sha256::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, d, &len) != 1) throw NebError("SHA-256 failed");
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

namespace {
std::mutex& trustLock() {
  static std::mutex m;
  return m;
}
std::string& trustKey() {
  static std::string k;
  return k;
}
}  // namespace

void TrustKey::set(const char* base64) {
  std::lock_guard<std::mutex> hold(trustLock());
  trustKey() = base64 ? base64 : "";
}

bool TrustKey::configured() {
  std::lock_guard<std::mutex> hold(trustLock());
  return !trustKey().empty();
}

std::string TrustKey::get() {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(trustLock());
    text = trustKey();
  }
  std::string raw;
  if (!parsePublicKey(text, &raw))
    throw NebError(
        "neb.trust.key is not a public key (one line of Base64 as neb-keygen writes it)");
  return raw;
}

}  // namespace signature
