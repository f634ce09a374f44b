// The index.sig parser, Base64, Ed25519 verification and SHA-256.
#include "signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace {

using signature::SignatureFile;

std::string b64(const std::string& raw) {
  return signature::base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

const std::string kSig(64, '\x5a');

TEST(SignatureFileTest, ParsesOnlyTheExactForm) {
  const std::string good = "tarnwick-signature 1\nversion 42\nsignature " + b64(kSig) + "\n";
  SignatureFile s;
  std::string why;
  ASSERT_TRUE(signature::parseSignatureFile(good.data(), good.size(), &s, &why)) << why;
  EXPECT_EQ(s.version, 42u);
  EXPECT_EQ(s.signature, kSig);
  EXPECT_EQ(signature::formatSignatureFile(s), good);

  struct Case {
    std::string text, reason;
  } bad[] = {
      {"", "does not start"},
      {"tarnwick-signature 2\nversion 1\nsignature " + b64(kSig) + "\n", "does not start"},
      {"tarnwick-signature 1\nversion -1\nsignature " + b64(kSig) + "\n", "version"},
      {"tarnwick-signature 1\nversion 01\nsignature " + b64(kSig) + "\n", "version"},
      {"tarnwick-signature 1\nversion 99999999999999999999\nsignature " + b64(kSig) + "\n",
       "version"},
      {"tarnwick-signature 1\nversion 1\n", "signature line"},
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig),
       "signature line"},  // no final newline
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig.substr(1)) + "\n",
       "signature line"},
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig).substr(4) + "\n",
       "signature line"},
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig) + "\nmore\n",
       "after the signature"},
      // '=' inside, and stray bits in the last character: not the one spelling.
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig).replace(40, 1, "=") + "\n",
       "signature line"},
      {"tarnwick-signature 1\nversion 1\nsignature " + b64(kSig).replace(85, 1, "b") + "\n",
       "signature line"},
      {std::string(signature::kMaxSignatureFile + 1, 'x'), "larger than"},
  };
  for (const Case& c : bad) {
    why.clear();
    EXPECT_FALSE(signature::parseSignatureFile(c.text.data(), c.text.size(), &s, &why)) << c.text;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.text << " -> " << why;
  }
}

TEST(SignatureTest, VerifiesOnlyTheSignedBytesAndKey) {
  struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  auto makeKey = [] {
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &k), 1);
    return std::unique_ptr<EVP_PKEY, PkeyFree>(k);
  };
  auto key = makeKey(), other = makeKey();
  auto pub = [](EVP_PKEY* k) {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(k, raw, &n), 1);
    return std::string(reinterpret_cast<char*>(raw), n);
  };
  const std::string msg = signature::signedMessage(3, "<SOFTPKG/>", "<INDEX/>");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), 1);
  ASSERT_EQ(EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(msg.data()),
                           msg.size()),
            1);
  const std::string s(reinterpret_cast<char*>(sig), len);

  EXPECT_TRUE(signature::verify(pub(key.get()), msg, s));
  EXPECT_FALSE(signature::verify(pub(other.get()), msg, s));
  EXPECT_FALSE(
      signature::verify(pub(key.get()), signature::signedMessage(4, "<SOFTPKG/>", "<INDEX/>"), s));
  // Moving a byte from one document to the other changes the message.
  EXPECT_NE(signature::signedMessage(3, "<SOFTPKG/><", "INDEX/>"), msg);
  std::string flipped = s;
  flipped[10] ^= 1;
  EXPECT_FALSE(signature::verify(pub(key.get()), msg, flipped));
  EXPECT_FALSE(signature::verify(pub(key.get()).substr(1), msg, s));

  std::string raw;
  EXPECT_TRUE(signature::parsePublicKey(" " + b64(pub(key.get())) + "\n", &raw));
  EXPECT_EQ(raw, pub(key.get()));
  EXPECT_FALSE(signature::parsePublicKey(b64(pub(key.get()) + "x"), &raw));
  EXPECT_FALSE(signature::parsePublicKey("not base64!", &raw));
}

TEST(Sha256Test, KnownDigests) {
  signature::Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  signature::Sha256 abc;
  abc.update("a", 1);
  abc.update("bc", 2);
  EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
