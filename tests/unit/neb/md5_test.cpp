// MD5: the RFC 1321 test suite, chunked updates, agreement with md5sum on
// random files, and the 20-character identifier text.
#include "md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes each of the 16 bytes as two lowercase hex digits; snprintf with size 3 leaves room for
// its NUL, which the next byte's digits overwrite, so out ends as 32 digits and one terminator.
std::string hex(const md5Digest& d) {
  char out[33];
  for (unsigned i = 0; i < 16; ++i) snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// Feeds data to one md5 in pieces of chunk bytes and reports the digest; chunk 0 means one update
// with the whole string. For 10 bytes with chunk 4 the updates are 4, 4 and 2 bytes.
md5Digest digestOf(const std::string& data, size_t chunk = 0) {
  md5 h;
  // Empty data would make the step 0; 1 keeps the loop finite, and since the body never runs only
  // report happens.
  if (chunk == 0) chunk = data.size() ? data.size() : 1;
  for (size_t at = 0; at < data.size(); at += chunk) {
    size_t n = std::min(chunk, data.size() - at);
    h.update(reinterpret_cast<const unsigned char*>(data.data() + at), static_cast<unsigned>(n));
  }
  md5Digest d;
  h.report(d);
  return d;
}

// A fixed seed gives the same bytes on every run, so a failing size can be repeated; each char
// keeps the low byte of one 32-bit draw.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(digestOf(c.in)), c.out) << c.in;
    // One byte per update must match the single-call result, so input buffered across calls is
    // checked against the known digests too.
    EXPECT_EQ(hex(digestOf(c.in, 1)), c.out) << c.in << " byte by byte";
  }
}

TEST(Md5, ChunkingDoesNotMatter) {
  const std::string data = randomBytes(10000, 1);
  const md5Digest whole = digestOf(data);
  // 55/56 straddle the point where MD5's 8-byte length no longer fits in the last 64-byte block,
  // and 63/64/65 the block edge itself, for pieces that split blocks at every offset.
  for (size_t chunk : {1, 3, 55, 56, 63, 64, 65, 127, 4096})
    EXPECT_EQ(digestOf(data, chunk), whole) << chunk;
}

TEST(Md5, ReportClearsTheStateAndInitStartsAgain) {
  md5 h;
  h.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  md5Digest first, second;
  h.report(first);
  // After report, init must bring back the starting state, so the same input gives the same digest
  // again.
  h.init();
  h.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  h.report(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(hex(first), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, AgreesWithMd5sumOnRandomFiles) {
  char dir[] = "/tmp/neb-md5-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Sizes around the padding boundaries, and one of several read blocks.
  const size_t sizes[] = {0, 1, 55, 56, 57, 63, 64, 65, 1000, (1u << 20) + 3};
  // The seed advances per file so no two files share content.
  unsigned seed = 7;
  for (size_t size : sizes) {
    const std::string path = std::string(dir) + "/f" + std::to_string(size);
    const std::string data = randomBytes(size, seed++);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);

    // timeout bounds a stuck md5sum; its line starts with the 32 hex digits, which is all the
    // compare reads, and pclose 0 means the command succeeded.
    FILE* p = popen(("timeout 20 md5sum " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = "";
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(hex(digestOf(data)), std::string(line, 32)) << size;
    unlink(path.c_str());
  }
  rmdir(dir);
}

TEST(Md5Digest, IdentifierText) {
  char id[MD5_ID_BUF];
  digestOf("").encode(0, 16, id);
  EXPECT_STREQ(id, "1B2M2Y8AsgTpgAmY7PhC");

  // Every identifier is 20 characters of the base64 alphabet, and byte 16
  // takes no part.
  for (unsigned seed = 0; seed < 50; ++seed) {
    md5Digest d = digestOf(randomBytes(seed * 13, seed));
    d.encode(0, 16, id);
    EXPECT_EQ(strlen(id), 20u);
    EXPECT_EQ(strspn(id, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 20u);
    md5Digest other = d;
    other[15] ^= 0xff;
    char id2[MD5_ID_BUF];
    other.encode(0, 16, id2);
    EXPECT_STREQ(id, id2);
    EXPECT_NE(d, other);
  }

  md5Digest all;
  for (unsigned i = 0; i < 16; ++i) all[i] = 0xff;
  all.encode(0, 16, id);
  EXPECT_STREQ(id, "////////////////////");
  char small[5];
  // Bytes ff ff 00 become the bits 111111 111111 111100 000000, the characters '/', '/', '8', 'A';
  // small holds those four and the NUL.
  all.encode(14, 3, small);  // reaches past byte 15: counts as 0
  EXPECT_STREQ(small, "//8A");
}

TEST(Md5Digest, IndexOutOfRange) {
  md5Digest d;
  // The test expects index 16 to reach a spare byte that reads 0 again on the next access, and the
  // const access at 100 to read 0 as well.
  d[16] = 9;
  EXPECT_EQ(d[16], 0) << "the dummy byte is reset on every access";
  const md5Digest& c = d;
  EXPECT_EQ(c[100], 0);
  // The write to index 16 left the digest equal to a freshly built one.
  EXPECT_EQ(d, md5Digest());
}

}  // namespace
