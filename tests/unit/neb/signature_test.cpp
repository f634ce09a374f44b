// The index.sig parser, Base64, Ed25519 verification and SHA-256.
#include "signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace {

using signature::SignatureFile;

// Base64 of raw bytes, used to build signature lines and key text.
std::string b64(const std::string& raw) {
  return signature::base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// 64 bytes, the length of an Ed25519 signature.
const std::string kSig(64, '\x5a');

// A format-2 file has exactly four lines: header, package, version and signature. Formatting the
// parsed result must give back the same bytes.
TEST(SignatureFileTest, ParsesOnlyTheExactForm) {
  const std::string good =
      "tarnwick-signature 2\npackage app\nversion 42\nsignature " + b64(kSig) + "\n";
  SignatureFile s;
  std::string why;
  ASSERT_TRUE(signature::parseSignatureFile(good.data(), good.size(), &s, &why)) << why;
  EXPECT_EQ(s.format, 2);
  EXPECT_EQ(s.package, "app");
  EXPECT_EQ(s.version, 42u);
  EXPECT_EQ(s.signature, kSig);
  EXPECT_EQ(signature::formatSignatureFile(s), good);
  // The old format is still read (neb-sign numbers on from it).
  const std::string old = "tarnwick-signature 1\nversion 7\nsignature " + b64(kSig) + "\n";
  // Format 1 has no package line; it parses with an empty package and formats back without one.
  ASSERT_TRUE(signature::parseSignatureFile(old.data(), old.size(), &s, &why)) << why;
  EXPECT_EQ(s.format, 1);
  EXPECT_EQ(s.package, "");
  EXPECT_EQ(s.version, 7u);
  EXPECT_EQ(signature::formatSignatureFile(s), old);

  const std::string head = "tarnwick-signature 2\npackage app\n";
  // Each case gives text that must be refused and a fragment that must appear in the reason.
  // Versions with a sign, a leading zero or more than 64 bits are refused. The signature must
  // decode to exactly 64 bytes, end with a newline and be the last line, and the whole file is
  // capped at kMaxSignatureFile bytes.
  struct Case {
    std::string text, reason;
  } bad[] = {
      {"", "does not start"},
      {"tarnwick-signature 3\npackage app\nversion 1\nsignature " + b64(kSig) + "\n",
       "does not start"},
      {"tarnwick-signature 2\nversion 1\nsignature " + b64(kSig) + "\n", "package line"},
      {"tarnwick-signature 2\npackage \nversion 1\nsignature " + b64(kSig) + "\n", "package line"},
      {"tarnwick-signature 2\npackage a\tb\nversion 1\nsignature " + b64(kSig) + "\n",
       "package line"},
      {"tarnwick-signature 2\npackage " + std::string(signature::kMaxPackageName + 1, 'a') +
           "\nversion 1\nsignature " + b64(kSig) + "\n",
       "package line"},
      {head + "version -1\nsignature " + b64(kSig) + "\n", "version"},
      {head + "version 01\nsignature " + b64(kSig) + "\n", "version"},
      {head + "version 99999999999999999999\nsignature " + b64(kSig) + "\n", "version"},
      {head + "version 1\n", "signature line"},
      {head + "version 1\nsignature " + b64(kSig), "signature line"},  // no final newline
      {head + "version 1\nsignature " + b64(kSig.substr(1)) + "\n", "signature line"},
      {head + "version 1\nsignature " + b64(kSig).substr(4) + "\n", "signature line"},
      {head + "version 1\nsignature " + b64(kSig) + "\nmore\n", "after the signature"},
      // '=' inside, and stray bits in the last character: not the one spelling.
      {head + "version 1\nsignature " + b64(kSig).replace(40, 1, "=") + "\n", "signature line"},
      {head + "version 1\nsignature " + b64(kSig).replace(85, 1, "b") + "\n", "signature line"},
      {std::string(signature::kMaxSignatureFile + 1, 'x'), "larger than"},
  };
  for (const Case& c : bad) {
    // why is cleared each time, so the fragment found must come from this call.
    why.clear();
    EXPECT_FALSE(signature::parseSignatureFile(c.text.data(), c.text.size(), &s, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
  }
}

// The name is the path after "/drp-exports/" with trailing slashes dropped. Without that segment
// the whole path is used ("/pkgs/lib"), and a URL with no path gives "/".
TEST(SignatureFileTest, PackageNameIsThePathBelowTheExports) {
  struct Case {
    const char *url, *name;
  } cases[] = {
      {"http://h:7001/drp-exports/app/", "app"},
      {"https://mirror.example/drp-exports/app", "app"},
      {"http://h/drp-exports/grp/lib/", "grp/lib"},
      {"http://h:80/pkgs/lib/", "/pkgs/lib"},
      {"http://h:7001/drp-exports/app//", "app"},
      {"http://h", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(signature::packageNameOfUrl(c.url), c.name) << c.url;
}

// Versions compare numerically, component by component, with ',' treated like '.'. Missing
// trailing components count as zero, so "1.0" equals "1.0.0", and "1.10" is above "1.9".
TEST(SignatureFileTest, PackageVersionsCompareByNumbers) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {
      {"1.0", "1.0", 0}, {"1.10", "1.9", 1},  {"1,2,0,3", "1.2.0.3", 0},
      {"2", "1.99", 1},  {"1.0", "1.0.0", 0}, {"0.9", "1", -1},
  };
  for (const Case& c : cases) {
    // Preset to 99 so that a case which returns true without setting the order fails.
    int order = 99;
    ASSERT_TRUE(signature::comparePackageVersions(c.a, c.b, &order)) << c.a << " " << c.b;
    EXPECT_EQ(order, c.order) << c.a << " " << c.b;
  }
  int order;
  // Refused forms: empty text, spaces, empty components, leading letters or a sign.
  for (const char* bad : {"", "1.0 beta", "1..2", ".1", "v1", "1.", "-1"})
    EXPECT_FALSE(signature::comparePackageVersions(bad, "1", &order)) << bad;
}

TEST(SignatureTest, VerifiesOnlyTheSignedBytesAndKey) {
  struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  // A fresh Ed25519 key pair is made for each call, so the two keys differ.
  auto makeKey = [] {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &k), 1);
    return std::unique_ptr<EVP_PKEY, PkeyFree>(k);
  };
  auto key = makeKey(), otherKey = makeKey();
  // Raw Ed25519 public keys are 32 bytes.
  auto pub = [](EVP_PKEY* k) {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, raw, &n), 1);
    return std::string(reinterpret_cast<char*>(raw), n);
  };
  SignatureFile v3;
  v3.package = "app";
  v3.version = 3;
  // The signed message binds the package, the version and both documents.
  const std::string msg = signature::signedMessage(v3, "<SOFTPKG/>", "<INDEX/>");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                           msg.size()),
            1);
  const std::string s(reinterpret_cast<char*>(sig), len);

  EXPECT_TRUE(signature::verify(pub(key.get()), msg, s));
  // Verification must fail with the other key, a changed version or package, one flipped signature
  // bit, or a key one byte short.
  EXPECT_FALSE(signature::verify(pub(otherKey.get()), msg, s));
  SignatureFile v4 = v3, other = v3;
  v4.version = 4;
  other.package = "other";
  EXPECT_FALSE(
      signature::verify(pub(key.get()), signature::signedMessage(v4, "<SOFTPKG/>", "<INDEX/>"), s));
  EXPECT_FALSE(signature::verify(pub(key.get()),
                                 signature::signedMessage(other, "<SOFTPKG/>", "<INDEX/>"), s));
  // Moving a byte from one document to the other changes the message.
  EXPECT_NE(signature::signedMessage(v3, "<SOFTPKG/><", "INDEX/>"), msg);
  std::string flipped = s;
  flipped[10] ^= 1;
  EXPECT_FALSE(signature::verify(pub(key.get()), msg, flipped));
  EXPECT_FALSE(signature::verify(pub(key.get()).substr(1), msg, s));

  std::string raw;
  // parsePublicKey skips surrounding whitespace, and refuses text that is not Base64 or decodes to
  // a length other than a public key's.
  EXPECT_TRUE(signature::parsePublicKey(" " + b64(pub(key.get())) + "\n", &raw));
  EXPECT_EQ(raw, pub(key.get()));
  EXPECT_FALSE(signature::parsePublicKey(b64(pub(key.get()) + "x"), &raw));
  EXPECT_FALSE(signature::parsePublicKey("not base64!", &raw));

  // What a launcher accepts from a server for a package: only a current
  // signature by the key, naming that very package.
  auto signFile = [&](SignatureFile f) {
    // Signs the message for f over the same two documents with key, then formats the file that a
    // server would serve.
    const std::string m = signature::signedMessage(f, "<SOFTPKG/>", "<INDEX/>");
    unsigned char out[64];
    size_t n = sizeof out;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestSignInit(c.get(), nullptr, nullptr, nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestSign(c.get(), out, &n, reinterpret_cast<const unsigned char*>(m.data()),
                             m.size()),
              1);
    f.signature.assign(reinterpret_cast<char*>(out), n);
    return signature::formatSignatureFile(f);
  };
  // A correctly signed format-1 file is still refused here, because it names no package.
  SignatureFile old = v3;
  old.format = 1;
  old.package.clear();
  // An empty reason means the file must be accepted; otherwise the reason fragment must appear in
  // why.
  struct Case {
    std::string sigText, package, reason;
  } checks[] = {
      {signFile(v3), "app", ""},
      {signFile(other), "app", "is for the package 'other', not 'app'"},
      {signFile(v3), "other", "is for the package 'app', not 'other'"},
      {signFile(old), "app", "of format 1, which does not name its package"},
      {signFile(v3).replace(0, 1, "T"), "app", "does not start"},
  };
  for (const Case& c : checks) {
    SignatureFile got;
    std::string why;
    // On success the parsed file, including its version, is returned in got.
    bool ok = signature::checkSignedDocuments(pub(key.get()), c.package, c.sigText, "<SOFTPKG/>",
                                              "<INDEX/>", &got, &why);
    EXPECT_EQ(ok, c.reason.empty()) << c.sigText << " " << why;
    if (ok) {
      EXPECT_EQ(got.version, 3u);
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
  SignatureFile got;
  std::string why;
  // A file signed by a different key is refused as not carrying a valid signature.
  EXPECT_FALSE(signature::checkSignedDocuments(pub(otherKey.get()), "app", signFile(v3),
                                               "<SOFTPKG/>", "<INDEX/>", &got, &why));
  EXPECT_NE(why.find("do not carry a valid signature"), std::string::npos) << why;
}

// kSig comes from no key in this test, yet the good file still gives kVersion, so this check reads
// only the file's form and package. No file gives kNone. A truncated, unreadable, format-1 or
// other-package file gives kDocuments, with the reason in why.
TEST(SignatureFileTest, InstalledSignatureGivesTheFloorOnlyForItsOwnPackage) {
  SignatureFile app;
  app.package = "app";
  app.version = 9;
  app.signature = kSig;
  SignatureFile old = app;
  old.format = 1;
  old.package.clear();
  const std::string good = signature::formatSignatureFile(app);
  struct Case {
    bool present;
    std::string bytes;
    signature::Floor floor;
    std::string why;
  } cases[] = {
      {false, "", signature::Floor::kNone, ""},
      {true, good, signature::Floor::kVersion, ""},
      {true, good.substr(0, 40), signature::Floor::kDocuments, "no valid version line"},
      {true, "", signature::Floor::kDocuments, "does not start"},
      {true, std::string(200, '\0'), signature::Floor::kDocuments, "does not start"},
      {true, signature::formatSignatureFile(old), signature::Floor::kDocuments, "format 1"},
      {true, "tarnwick-signature 2\npackage other\nversion 99\nsignature " + b64(kSig) + "\n",
       signature::Floor::kDocuments, "for the package 'other'"},
  };
  for (const Case& c : cases) {
    // Zeroed so that only a kVersion result can set it to 9.
    uint64_t version = 0;
    std::string why;
    EXPECT_EQ(signature::installedFloor("app", c.present, c.bytes, &version, &why), c.floor)
        << c.bytes;
    if (c.floor == signature::Floor::kVersion) {
      EXPECT_EQ(version, 9u);
    }
    if (!c.why.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// Digests of the empty input and of "abc" fed in two pieces; the second shows that updates
// accumulate.
TEST(Sha256Test, KnownDigests) {
  signature::Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  signature::Sha256 abc;
  abc.update("a", 1);
  abc.update("bc", 2);
  EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
