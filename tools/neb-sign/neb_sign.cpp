// neb-sign DIR KEY [-n N] [-p PACKAGE]: signs a published package
// directory. Adds a SHA256 attribute (lower-case hex) to every FILE element
// of DIR/index.xml and writes DIR/index.sig, an Ed25519 signature by KEY
// over the package's name (PACKAGE, by default the last component of DIR:
// the name launchers ask for), the exact bytes of DIR/index.osd and the new
// DIR/index.xml, and a version number that grows with every signing: N, or
// one more than the version of the index.sig already in DIR (1 when there
// is none).
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "drp.h"
#include "posix_io.h"
#include "signature.h"

namespace {

// Deleters such as this one let std::unique_ptr release OpenSSL and stdio handles on every path
// out of sign(), including when fail() throws.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

// Carries a message from fail() up to main, which prints it after "neb-sign: " and exits with
// status 1.
struct Failure {
  std::string text;
};

[[noreturn]] void fail(const std::string& text) { throw Failure{text}; }

// Reads the whole file as raw bytes into *out; returns false if it cannot be opened or a read
// fails, leaving *out untouched.
bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *out = s.str();
  return true;
}

// Hashes the file in 64 KiB reads and returns the digest as signature::Sha256::hex() gives it; a
// read interrupted by a signal (EINTR) is retried, and any other error ends the run.
std::string fileSha256(const std::string& path) {
  posix_io::UniqueFd fd = posix_io::openFile(path.c_str(), O_RDONLY, 0);
  if (!fd.valid()) fail("cannot open " + path + ": " + strerror(errno));
  signature::Sha256 h;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("cannot read " + path + ": " + strerror(errno));
    if (n == 0) break;
    h.update(buf, static_cast<size_t>(n));
  }
  return h.hex();
}

// End of the element starting at text[lt] ('<'): the index of its '>',
// quoted values skipped.
size_t tagEnd(const std::string& text, size_t lt) {
  // A '>' between double quotes is part of an attribute value, not the end of the tag.
  bool quoted = false;
  for (size_t i = lt + 1; i < text.size(); ++i) {
    if (text[i] == '"')
      quoted = !quoted;
    else if (text[i] == '>' && !quoted)
      return i;
  }
  fail("index.xml: element at byte " + std::to_string(lt) + " does not end");
}

// The value of attribute `name` (exact, upper-case as neb-index writes
// it) in the start tag text[lt .. gt]; its bounds in *vb/*ve.
bool attribute(const std::string& text, size_t lt, size_t gt, const char* name, size_t* nb,
               size_t* ve, std::string* value) {
  // The key needs a space before the name, so "XPATH=" never matches "PATH". *nb is set to that
  // space, which lets the caller cut out the whole attribute, space included.
  std::string key = std::string(" ") + name + "=\"";
  for (size_t at = text.find(key, lt); at != std::string::npos && at < gt;
       at = text.find(key, at + 1)) {
    size_t vb = at + key.size();
    size_t end = text.find('"', vb);
    // A value whose closing quote lies past the tag's '>' counts as not found.
    if (end == std::string::npos || end > gt) break;
    *nb = at;
    *ve = end + 1;
    *value = text.substr(vb, end - vb);
    return true;
  }
  return false;
}

bool startsElement(const std::string& text, size_t lt, const char* name) {
  size_t k = strlen(name);
  // The character after the name must end it, so "DIR" does not match "<DIRECTORY".
  if (text.compare(lt + 1, k, name) != 0) return false;
  char next = lt + 1 + k < text.size() ? text[lt + 1 + k] : '\0';
  return next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r';
}

// index.xml with every FILE element carrying the SHA256 of its file.
std::string addDigests(const std::string& dir, const std::string& xml, int* files) {
  std::string out;
  // Reserves half again the input's size as room for the added digests.
  out.reserve(xml.size() + xml.size() / 2);
  std::string prefix;
  // xml[0 .. copied) is already in out; each FILE tag moves this mark to just before its own
  // ending.
  size_t copied = 0;
  for (size_t lt = xml.find('<'); lt != std::string::npos; lt = xml.find('<', lt + 1)) {
    if (xml.compare(lt, 4, "<!--") == 0) {
      size_t end = xml.find("-->", lt);
      if (end == std::string::npos) fail("index.xml: comment does not end");
      // The loop's next search starts after the '-' of "-->", so a '<' inside a comment is never
      // read as a tag.
      lt = end;
      continue;
    }
    size_t gt = tagEnd(xml, lt);
    size_t nb, ve;
    std::string value;
    if (startsElement(xml, lt, "/DIR")) {
      // Only one level of prefix is kept: a closing DIR empties it, whatever was open before.
      prefix.clear();
    } else if (startsElement(xml, lt, "DIR")) {
      if (!attribute(xml, lt, gt, "PATH", &nb, &ve, &value))
        fail("index.xml: DIR element without PATH");
      // For example, DIR PATH="lib" followed by FILE PATH="a.so" gives rel "lib/a.so".
      prefix = value + "/";
    } else if (startsElement(xml, lt, "FILE")) {
      if (!attribute(xml, lt, gt, "PATH", &nb, &ve, &value))
        fail("index.xml: FILE element without PATH");
      std::string rel = prefix + value;
      if (rel == "index.sig")
        fail("index.xml lists index.sig: make the index again with neb-index");
      if (!isSafeRelativePath(rel))
        fail("index.xml: refusing unsafe path '" + printablePath(rel) + "'");
      std::string digest = fileSha256(dir + "/" + rel);
      // The element without any SHA256 it had, then the new one before
      // its end ("/>" or ">").
      size_t end = gt;
      // For `<FILE PATH="a"/>`, end moves back from '>' to '/', so the new attribute goes in
      // before "/>".
      if (end > lt && xml[end - 1] == '/') --end;
      size_t old = std::string::npos, oldEnd = 0;
      if (attribute(xml, lt, gt, "SHA256", &nb, &ve, &value)) {
        old = nb;
        oldEnd = ve;
      }
      size_t at = copied;
      if (old != std::string::npos) {
        // Copies up to the old SHA256 attribute, including its leading space, then skips past its
        // closing quote, so signing again replaces the digest instead of adding a second one.
        out.append(xml, at, old - at);
        at = oldEnd;
      }
      out.append(xml, at, end - at);
      out += " SHA256=\"" + digest + "\"";
      // The tag's "/>" or ">" is not yet copied; the next append, or the final one after the loop,
      // writes it.
      copied = end;
      ++*files;
    }
    // The search resumes after this tag, so a '<' inside a quoted value is never taken as a tag
    // start.
    lt = gt;
  }
  out.append(xml, copied, std::string::npos);
  return out;
}

std::string sign(const std::string& keyPath, const std::string& message) {
  // The PEM key is read with no passphrase callback.
  std::unique_ptr<FILE, FileClose> f(fopen(keyPath.c_str(), "r"));
  if (!f) fail("cannot open " + keyPath + ": " + strerror(errno));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
    fail(keyPath + " is not an Ed25519 private key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char sig[signature::kSignatureBytes];
  size_t len = sizeof sig;
  // Ed25519 signs in one shot, so no digest is given to EVP_DigestSignInit; the result must be
  // exactly kSignatureBytes long.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sizeof sig)
    fail("cannot sign with " + keyPath);
  return std::string(reinterpret_cast<char*>(sig), len);
}

void replace(const std::string& path, const std::string& text) {
  bool opened = false;
  // opened tells the two messages apart: the file could not be created, or it was created but not
  // written.
  if (posix_io::replaceFile(path, text, 0644, &opened) != 0)
    fail(std::string(opened ? "cannot write " : "cannot create ") + path);
}

int usage() {
  fprintf(stderr,
          "usage: neb-sign DIR KEY [-n VERSION] [-p PACKAGE]\n"
          "  adds SHA256 to every FILE of DIR/index.xml and writes DIR/index.sig,\n"
          "  signed with KEY (a private key from neb-keygen) for the package\n"
          "  PACKAGE (default: the last component of DIR)\n");
  // Bad arguments exit with 2; every failure after parsing exits with 1.
  return 2;
}

// The last component of dir, trailing '/' ignored.
std::string lastComponent(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // For example, "pkgs/foo//" becomes "pkgs/foo" and then "foo".
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, keyPath, package;
  uint64_t wanted = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      char* end = nullptr;
      errno = 0;
      unsigned long long v = strtoull(argv[++i], &end, 10);
      // strtoull accepts a leading '-' and wraps the value, so a dash is rejected here, as are 0,
      // trailing characters and overflow. A "-n" with nothing after it falls through to the dash
      // test below and prints usage.
      if (errno != 0 || *end != '\0' || v == 0 || argv[i][0] == '-') return usage();
      wanted = v;
    } else if (a == "-p" && i + 1 < argc) {
      package = argv[++i];
    } else if (a.empty() || a[0] == '-') {
      return usage();
    } else if (dir.empty()) {
      dir = a;
    } else if (keyPath.empty()) {
      keyPath = a;
    } else {
      return usage();
    }
  }
  if (dir.empty() || keyPath.empty()) return usage();
  if (package.empty()) package = lastComponent(dir);
  try {
    // "." and ".." can come from a DIR such as "pkgs/." and are refused even if they pass the name
    // check.
    if (!signature::isValidPackageName(package) || package == "." || package == "..")
      fail("'" + package + "' cannot be signed as a package name: give the name launchers ask " +
           "for with -p");
    std::string osd, xml, oldSig;
    if (!readFile(dir + "/index.osd", &osd)) fail("cannot read " + dir + "/index.osd");
    if (!readFile(dir + "/index.xml", &xml)) fail("cannot read " + dir + "/index.xml");
    uint64_t previous = 0;
    // With no index.sig, previous stays 0 and the first version is 1.
    if (readFile(dir + "/index.sig", &oldSig)) {
      signature::SignatureFile s;
      std::string why;
      if (!signature::parseSignatureFile(oldSig.data(), oldSig.size(), &s, &why))
        fail(dir + "/index.sig: " + why + " (remove it to start again at version 1)");
      // Only signature files of format 2 or later record a package name to compare.
      if (s.format >= 2 && s.package != package)
        fail(dir + "/index.sig is for the package '" + s.package + "', not '" + package +
             "' (give the name with -p, or remove it to start again at version 1)");
      previous = s.version;
    }
    // For example, if index.sig holds version 4, "-n 3" or "-n 4" fails, "-n 9" gives 9, and no -n
    // gives 5.
    if (wanted != 0 && wanted <= previous)
      fail("version " + std::to_string(wanted) + " is not above the signed version " +
           std::to_string(previous) + " in " + dir + "/index.sig");
    signature::SignatureFile sig;
    sig.package = package;
    sig.version = wanted != 0 ? wanted : previous + 1;
    int files = 0;
    std::string signedXml = addDigests(dir, xml, &files);
    // The signature covers this exact new index.xml text, so it must be computed from signedXml,
    // which is the text written next.
    sig.signature = sign(keyPath, signature::signedMessage(sig, osd, signedXml));
    // Signing comes before either write, so an unreadable key or a missing file leaves both files
    // as they were; index.xml is replaced before index.sig.
    replace(dir + "/index.xml", signedXml);
    replace(dir + "/index.sig", signature::formatSignatureFile(sig));
    printf("signed %s: package %s, version %llu, %d files\n", dir.c_str(), package.c_str(),
           static_cast<unsigned long long>(sig.version), files);
    return 0;
  } catch (const Failure& f) {
    fprintf(stderr, "neb-sign: %s\n", f.text.c_str());
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "neb-sign: %s\n", e.what());
    return 1;
  }
}
