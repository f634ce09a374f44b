// Signed packages: the detached signature file "index.sig" a publisher
// writes beside a package's two documents, its Ed25519 check against the
// public key the installer carries, and the SHA-256 of package files.
//
// index.sig is a short text file (see docs/neb-update.md):
//
//   tarnwick-signature 1
//   version <N>
//   signature <Base64 of the 64-byte Ed25519 signature>
//
// The signature covers signedMessage(version, osd, xml): the exact bytes of
// index.osd and index.xml with their lengths and the version, so that no
// byte of either document, nor the version, can change unnoticed.
#ifndef NEB_SIGNATURE_H
#define NEB_SIGNATURE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace signature {

// Largest index.sig accepted, in bytes; a real one is about 130.
constexpr int kMaxSignatureFile = 4096;
// Raw sizes of an Ed25519 public key and signature.
constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

// Standard Base64 with padding, no line breaks.
std::string base64Encode(const unsigned char* data, size_t n);
// Decodes standard Base64 with padding, in its one canonical spelling;
// false on anything else.
bool base64Decode(const std::string& text, std::string* out);

// The contents of an index.sig.
struct SignatureFile {
  uint64_t version = 0;
  std::string signature;  // raw, kSignatureBytes long
};

// Parses index.sig text. false, with a one-line reason in *why, on any
// deviation from the format (unknown first line, missing or malformed
// field, extra lines, a version that does not fit 64 bits).
bool parseSignatureFile(const char* data, size_t n, SignatureFile* out, std::string* why);
// The text of an index.sig.
std::string formatSignatureFile(const SignatureFile& sig);

// The bytes the signature covers.
std::string signedMessage(uint64_t version, const std::string& osd, const std::string& xml);

// Whether sig is a valid Ed25519 signature by publicKey (raw, 32 bytes)
// over message. Any failure of the crypto library counts as "not valid".
// Throws NebError where the platform build cannot check signatures at all,
// so that a signed update fails rather than going unchecked.
bool verify(const std::string& publicKey, const std::string& message, const std::string& sig);

// Parses the one-line Base64 form of a public key (as neb-keygen writes
// it, surrounding white space allowed); false when it is not 32 bytes.
bool parsePublicKey(const std::string& text, std::string* raw);

// An incremental SHA-256; hex() ends it (lower-case hex, 64 characters).
// Throws NebError when the platform cannot set it up.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, size_t n);
  std::string hex();

 private:
  struct Impl;  // the platform's digest state
  std::unique_ptr<Impl> impl_;
};

// The public key updates must be signed with, for the whole process: set
// once from the properties before the first update. Empty: signatures are
// neither fetched nor checked. Thread-safe.
class TrustKey {
 public:
  // Sets the key's Base64 text; an empty or null text clears it.
  static void set(const char* base64);
  // Whether a key is set (valid or not).
  static bool configured();
  // The raw key. Throws NebError when none is set or the text set is not
  // a public key: an update must then fail rather than go unchecked.
  static std::string get();
};

}  // namespace signature

#endif  // NEB_SIGNATURE_H
