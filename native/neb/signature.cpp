// The index.sig text format, Base64 and public keys. The cryptography
// itself (Ed25519, SHA-256) is the platform's: unix/crypto_openssl.cpp,
// win/crypto_win.cpp.
#include "signature.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "debug.h"

namespace signature {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 digit, or -1.
int base64Value(char c) {
  const char* p = strchr(kBase64, c);
  return c != '\0' && p ? static_cast<int>(p - kBase64) : -1;
}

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
  std::string out;
  out.reserve(4 * ((n + 2) / 3));
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
  return out;
}

bool base64Decode(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
  size_t pad = 0;
  if (text[text.size() - 1] == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  std::string buf;
  unsigned v = 0;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    int d = base64Value(text[i]);
    if (d < 0) return false;
    v = (v << 6) | static_cast<unsigned>(d);
    if (i % 4 == 3) {
      buf += static_cast<char>((v >> 16) & 255);
      buf += static_cast<char>((v >> 8) & 255);
      buf += static_cast<char>(v & 255);
      v = 0;
    }
  }
  if (pad == 2) buf += static_cast<char>((v >> 4) & 255);
  if (pad == 1) {
    buf += static_cast<char>((v >> 10) & 255);
    buf += static_cast<char>((v >> 2) & 255);
  }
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

bool parsePublicKey(const std::string& text, std::string* raw) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return false;
  std::string key;
  if (!base64Decode(text.substr(b, e - b + 1), &key) || key.size() != kPublicKeyBytes) return false;
  *raw = std::move(key);
  return true;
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
