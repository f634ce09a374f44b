// SHA-256 and PBKDF2 against published and independently computed vectors.
#include <gtest/gtest.h>

#include <string>

#include "sha256.h"

namespace {

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string hex(const tw::oci::Digest& d) { return hex(std::string(d.begin(), d.end())); }

}  // namespace

TEST(OciSha256, KnownDigests) {
  EXPECT_EQ(hex(tw::oci::sha256("abc", 3)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string a(1000, 'a');  // several blocks, and padding past a block edge
  EXPECT_EQ(hex(tw::oci::sha256(a.data(), a.size())),
            "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(OciPbkdf2, KnownDerivations) {
  struct {
    std::string pw, salt;
    unsigned iter;
    const char* want;
  } cases[] = {
      {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
      // A key longer than one block is hashed first.
      {std::string(100, 'k'), "pepper", 2,
       "df3854ca942a8f1114ea1cbc1d0ed36eaee8076ee2b91a726914ad2090b819af"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(tw::oci::pbkdf2Sha256(c.pw, c.salt, c.iter, 32)), c.want);
}
