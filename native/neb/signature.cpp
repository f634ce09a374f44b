// The index.sig text format, Base64 and public keys. The cryptography
// itself (Ed25519, SHA-256) is the platform's: unix/crypto_openssl.cpp,
// win/crypto_win.cpp.
#include "signature.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "debug.h"

namespace signature {

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 digit, or -1.
int base64Value(char c) {
  // strchr would match the terminating '\0' of kBase64, hence the c != '\0' test. 'A' gives 0, '/'
  // gives 63, and '=' or any other character gives -1.
  const char* p = strchr(kBase64, c);
  return c != '\0' && p ? static_cast<int>(p - kBase64) : -1;
}

const char kMagicPrefix[] = "tarnwick-signature ";

// The next line of data[*at .. n) without its '\n'; false at the end or
// when the line has no '\n'.
bool nextLine(const char* data, size_t n, size_t* at, std::string* line) {
  // A last line without '\n' counts as absent, so every line of index.sig, including the signature
  // line, must end in '\n'.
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
  // Four characters for each started group of three bytes: n = 4 gives 2 groups and 8 characters.
  out.reserve(4 * ((n + 2) / 3));
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    // One leftover byte yields two digits and "=="; two leftover bytes yield three digits and "=".
    out += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kBase64[v & 63] : '=';
  }
  return out;
}

bool base64Decode(const std::string& text, std::string* out) {
  // Besides the length checks, the two '=' tests read the last two characters, which exist because
  // the size is at least 4. At most 1024 characters means at most 768 decoded bytes.
  if (text.empty() || text.size() % 4 != 0 || text.size() > 1024) return false;
  size_t pad = 0;
  if (text[text.size() - 1] == '=') ++pad;
  if (text[text.size() - 2] == '=') ++pad;
  std::string buf;
  unsigned v = 0;
  // Each digit shifts six bits into v; every fourth digit flushes three bytes. Padding digits are
  // skipped, so a padded last group leaves 12 or 18 bits in v.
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
  // Two pads leave 12 bits, whose top 8 are the byte. One pad leaves 18 bits, whose top 16 are two
  // bytes; the low 4 or 2 bits are dropped here and caught by the re-encoding check.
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

bool isValidPackageName(const std::string& name) {
  // Control characters are refused because the name sits on its own line in index.sig and in the
  // signed message, where a '\n' would end that line early.
  if (name.empty() || name.size() > kMaxPackageName) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool parseSignatureFile(const char* data, size_t n, SignatureFile* out, std::string* why) {
  if (n > static_cast<size_t>(kMaxSignatureFile)) {
    *why = "index.sig is larger than " + std::to_string(kMaxSignatureFile) + " bytes";
    return false;
  }
  size_t at = 0;
  std::string line, rest;
  int format = 0;
  // The first line must be exactly the prefix followed by "1" or "2". Anything else leaves format
  // 0 and is refused.
  if (nextLine(data, n, &at, &line) && startsWith(line, kMagicPrefix, &rest))
    format = rest == "1" ? 1 : rest == "2" ? 2 : 0;
  if (format == 0) {
    *why = "index.sig does not start with the line \"" + std::string(kMagicPrefix) +
           std::to_string(kCurrentFormat) + "\"";
    return false;
  }
  std::string package;
  // Only format 2 carries a package line; a format 1 file leaves package empty.
  if (format >= 2) {
    if (!nextLine(data, n, &at, &line) || !startsWith(line, "package ", &package) ||
        !isValidPackageName(package)) {
      *why = "index.sig has no valid package line";
      return false;
    }
  }
  // At most 19 digits with no leading zero, so the strtoull below cannot overflow:
  // 9999999999999999999 is below the uint64_t limit.
  if (!nextLine(data, n, &at, &line) || !startsWith(line, "version ", &rest) || rest.empty() ||
      rest.size() > 19 || rest.find_first_not_of("0123456789") != std::string::npos ||
      (rest.size() > 1 && rest[0] == '0')) {
    *why = "index.sig has no valid version line";
    return false;
  }
  const uint64_t version = strtoull(rest.c_str(), nullptr, 10);
  std::string sig;
  if (!nextLine(data, n, &at, &line) || !startsWith(line, "signature ", &rest) ||
      !base64Decode(rest, &sig) || sig.size() != kSignatureBytes) {
    *why = "index.sig has no valid signature line";
    return false;
  }
  // at reaches n only when the signature line's '\n' was the last byte.
  if (at != n) {
    *why = "index.sig has data after the signature line";
    return false;
  }
  out->format = format;
  out->package = std::move(package);
  out->version = version;
  out->signature = std::move(sig);
  return true;
}

namespace {
// The first lines of an index.sig and of the signed message.
std::string header(const SignatureFile& sig) {
  // Shared by formatSignatureFile and signedMessage, so the signed text begins with the same lines
  // the file carries.
  std::string h = kMagicPrefix + std::to_string(sig.format) + "\n";
  if (sig.format >= 2) h += "package " + sig.package + "\n";
  return h + "version " + std::to_string(sig.version) + "\n";
}
}  // namespace

std::string formatSignatureFile(const SignatureFile& sig) {
  return header(sig) + "signature " +
         base64Encode(reinterpret_cast<const unsigned char*>(sig.signature.data()),
                      sig.signature.size()) +
         "\n";
}

std::string packageNameOfUrl(const std::string& url) {
  size_t scheme = url.find("://");
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  static const char kExports[] = "/drp-exports/";
  if (path.compare(0, sizeof kExports - 1, kExports) == 0) path.erase(0, sizeof kExports - 1);
  return path;
}

std::string signedMessage(const SignatureFile& sig, const std::string& osd,
                          const std::string& xml) {
  // Each document is preceded by its byte length, so bytes cannot move between index.osd and
  // index.xml without changing the message.
  std::string m = header(sig) + "index.osd " + std::to_string(osd.size()) + "\n";
  m.reserve(m.size() + osd.size() + xml.size() + 32);
  m += osd;
  m += "\nindex.xml " + std::to_string(xml.size()) + "\n";
  m += xml;
  return m;
}

bool checkSignedDocuments(const std::string& publicKey, const std::string& package,
                          const std::string& sigBytes, const std::string& osd,
                          const std::string& xml, SignatureFile* out, std::string* why) {
  SignatureFile sig;
  if (!parseSignatureFile(sigBytes.data(), sigBytes.size(), &sig, why)) return false;
  // The checks run in order: parse, current format, package name, then the signature itself. The
  // first failure sets why.
  if (sig.format < kCurrentFormat) {
    *why = "index.sig is of format " + std::to_string(sig.format) +
           ", which does not name its package; sign the package again with a current neb-sign";
    return false;
  }
  if (sig.package != package) {
    *why = "index.sig is for the package '" + sig.package + "', not '" + package + "'";
    return false;
  }
  if (!verify(publicKey, signedMessage(sig, osd, xml), sig.signature)) {
    *why =
        "index.osd, index.xml and index.sig do not carry a valid signature by the key in "
        "neb.trust.key";
    return false;
  }
  *out = std::move(sig);
  return true;
}

// kNone when nothing is installed. kDocuments, with why set, when the installed signature cannot
// be used. kVersion, with *version filled, when it is a current-format signature for this package.
Floor installedFloor(const std::string& package, bool present, const std::string& sigBytes,
                     uint64_t* version, std::string* why) {
  if (!present) return Floor::kNone;
  SignatureFile sig;
  if (!parseSignatureFile(sigBytes.data(), sigBytes.size(), &sig, why)) return Floor::kDocuments;
  if (sig.format < kCurrentFormat) {
    // Such a signature never said which package it was for, so its version
    // may be another package's; the signed updates that replace it all
    // carry higher versions (neb-sign numbers on).
    *why = "it is of format " + std::to_string(sig.format);
    return Floor::kDocuments;
  }
  if (sig.package != package) {
    *why = "it is for the package '" + sig.package + "'";
    return Floor::kDocuments;
  }
  *version = sig.version;
  return Floor::kVersion;
}

namespace {
// The numbers of a package version; false when it is not of that form.
bool versionParts(const std::string& text, std::vector<uint64_t>* parts) {
  // Parts are separated by '.' or ','. Each part needs 1 to 18 digits, so it fits in uint64_t.
  // "1.2,3" gives {1,2,3}; "1..2" or "1.a" gives false.
  if (text.empty()) return false;
  size_t at = 0;
  for (;;) {
    size_t end = text.find_first_of(".,", at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (part.empty() || part.size() > 18 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return false;
    parts->push_back(strtoull(part.c_str(), nullptr, 10));
    if (end == std::string::npos) return true;
    at = end + 1;
  }
}
}  // namespace

bool comparePackageVersions(const std::string& a, const std::string& b, int* order) {
  std::vector<uint64_t> pa, pb;
  if (!versionParts(a, &pa) || !versionParts(b, &pb)) return false;
  // Padding with zeros makes "1.2" equal to "1.2.0". Vector comparison is element by element, so
  // "1.10" orders after "1.9".
  size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  *order = pa < pb ? -1 : pa == pb ? 0 : 1;
  return true;
}

bool parsePublicKey(const std::string& text, std::string* raw) {
  // Surrounding white space, such as a trailing newline in a key file, is ignored. An empty or
  // all-blank text is refused.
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
  // A null key is stored as an empty string, which configured() reports as not set.
  trustKey() = base64 ? base64 : "";
}

bool TrustKey::configured() {
  std::lock_guard<std::mutex> hold(trustLock());
  return !trustKey().empty();
}

// The key text is copied under the lock and parsed outside it. A key that does not parse throws on
// every call, not when it is set.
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
