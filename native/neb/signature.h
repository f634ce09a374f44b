// Signed packages: the detached signature file "index.sig" a publisher
// writes beside a package's two documents, its Ed25519 check against the
// public key the installer carries, and the SHA-256 of package files.
//
// index.sig is a short text file (see docs/neb-update.md):
//
//   tarnwick-signature 2
//   package <name>
//   version <N>
//   signature <Base64 of the 64-byte Ed25519 signature>
//
// The signature covers signedMessage(sig, osd, xml): the package's name,
// the version and the exact bytes of index.osd and index.xml with their
// lengths, so that no byte of either document, nor the version, can change
// unnoticed, and a package's signed documents cannot pass for another's.
// Format 1 (no package line, the name not signed) is still read, so that
// neb-sign can go on numbering, but a launcher never accepts it.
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

// The format neb-sign writes and a launcher accepts.
constexpr int kCurrentFormat = 2;
// Longest package name an index.sig may carry, in bytes.
constexpr size_t kMaxPackageName = 511;

// The contents of an index.sig.
struct SignatureFile {
  int format = kCurrentFormat;
  std::string package;  // empty in format 1
  uint64_t version = 0;
  std::string signature;  // raw, kSignatureBytes long
};

// Parses index.sig text of format 1 or 2. false, with a one-line reason in
// *why, on any deviation from the format (unknown first line, missing or
// malformed field, extra lines, a version that does not fit 64 bits).
bool parseSignatureFile(const char* data, size_t n, SignatureFile* out, std::string* why);
// The text of an index.sig.
std::string formatSignatureFile(const SignatureFile& sig);

// Whether name can be signed: not empty, at most kMaxPackageName bytes, no
// control character.
bool isValidPackageName(const std::string& name);

// The name a package is signed under, from its base URL as the launcher
// asks for it: the URL's path below "/drp-exports/" (the NAME of
// "-n NAME" for the top package), or the whole path when it lies
// elsewhere, without the final '/'. "http://h:7001/drp-exports/app/" and
// "https://mirror/drp-exports/app" both give "app";
// "http://h/pkgs/lib/" gives "/pkgs/lib".
std::string packageNameOfUrl(const std::string& url);

// The bytes the signature covers (sig.format, sig.package, sig.version).
std::string signedMessage(const SignatureFile& sig, const std::string& osd, const std::string& xml);

// Checks the index.sig bytes a server sent for the package `package` with
// its two documents: format 2, naming `package`, and a valid signature by
// publicKey. On success fills *out and returns true; otherwise false with a
// one-line reason in *why.
bool checkSignedDocuments(const std::string& publicKey, const std::string& package,
                          const std::string& sigBytes, const std::string& osd,
                          const std::string& xml, SignatureFile* out, std::string* why);

// The floor a signed update of `package` must not go below, from the
// installed index.sig (its bytes; `present` false when there is none).
enum class Floor {
  kNone,       // nothing installed with a signature
  kVersion,    // *version holds the installed signed version
  kDocuments,  // the installed index.sig is damaged, of format 1 or for
               // another package: the saved documents' version is the floor
};
// *why says why the index.sig gives no floor (kDocuments).
Floor installedFloor(const std::string& package, bool present, const std::string& sigBytes,
                     uint64_t* version, std::string* why);

// Compares two package versions (the VERSION of a SOFTPKG): decimal numbers
// separated by '.' or ',' ("1.2", "1,2,0,3"); missing parts count as 0.
// Returns false when either is not of that form; else *order is <0, 0 or
// >0 as a is below, equal to or above b.
bool comparePackageVersions(const std::string& a, const std::string& b, int* order);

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
