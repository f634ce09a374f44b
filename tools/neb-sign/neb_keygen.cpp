// neb-keygen NAME: writes a new Ed25519 key pair, NAME.key (the private key,
// PKCS#8 PEM, mode 0600) and NAME.pub (the raw public key as one line of
// Base64, the form neb.trust.key takes). Existing files are never
// overwritten.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "signature.h"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// Writes text to a new file of the given mode; false (after a message) when
// the file exists or cannot be written. A partial file is removed.
bool writeNew(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    fprintf(stderr, "neb-keygen: cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  // The mode given to open is reduced by the umask; the private key's must
  // be exactly 0600 whatever the umask.
  bool ok = fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      ok = false;
    else
      done += static_cast<size_t>(w);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "neb-keygen: cannot write %s: %s\n", path.c_str(), strerror(errno));
    unlink(path.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    fprintf(stderr,
            "usage: neb-keygen NAME\n  writes NAME.key (private, mode 0600) and NAME.pub\n");
    return 2;
  }
  const std::string name = argv[1];
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    fprintf(stderr, "neb-keygen: cannot generate an Ed25519 key\n");
    return 1;
  }
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);

  unsigned char pub[signature::kPublicKeyBytes];
  size_t pubLen = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLen) != 1 || pubLen != sizeof pub) {
    fprintf(stderr, "neb-keygen: cannot read the public key\n");
    return 1;
  }
  std::unique_ptr<BIO, BioFree> mem(BIO_new(BIO_s_mem()));
  if (!mem ||
      PEM_write_bio_PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fprintf(stderr, "neb-keygen: cannot encode the private key\n");
    return 1;
  }
  char* pem = nullptr;
  long pemLen = BIO_get_mem_data(mem.get(), &pem);
  std::string privText(pem, static_cast<size_t>(pemLen));
  OPENSSL_cleanse(pem, static_cast<size_t>(pemLen));

  bool ok = writeNew(name + ".key", privText, 0600);
  OPENSSL_cleanse(&privText[0], privText.size());
  if (!ok) return 1;
  if (!writeNew(name + ".pub", signature::base64Encode(pub, pubLen) + "\n", 0644)) {
    unlink((name + ".key").c_str());
    return 1;
  }
  printf("wrote %s.key (private: keep it secret) and %s.pub\n", name.c_str(), name.c_str());
  return 0;
}
