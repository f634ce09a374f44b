// MD5 as RFC 1321 defines it. The block function is unrolled and works on
// whole 64-byte blocks straight from the caller's buffer, which is what
// makes hashing large files fast.
#include "md5.h"

#include <cstring>
#include <string>

#include "util.h"

namespace {

// Assembles the word little-endian byte by byte, so the result does not depend on the host's byte
// order or on p's alignment.
inline uint32_t load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Every shift used by the steps lies between 4 and 23. s is therefore never 0 or 32, where one of
// the two shifts would be undefined.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

// The round steps. Message word and constant are added first so that only
// the boolean function waits on the previous step's result.
#define STEP_F(a, b, c, d, k, s, t) \
  a += X[k] + t;                    \
  a += d ^ (b & (c ^ d));           \
  a = rotl(a, s) + b;
// G(b,c,d) = (b & d) | (c & ~d): the two halves never overlap, so they can
// be added separately and the half without b starts early.
#define STEP_G(a, b, c, d, k, s, t) \
  a += X[k] + t;                    \
  a += c & ~d;                      \
  a += b & d;                       \
  a = rotl(a, s) + b;
// H is the parity of b, c and d.
#define STEP_H(a, b, c, d, k, s, t) \
  a += X[k] + t;                    \
  a += b ^ c ^ d;                   \
  a = rotl(a, s) + b;
#define STEP_I(a, b, c, d, k, s, t) \
  a += X[k] + t;                    \
  a += c ^ (b | ~d);                \
  a = rotl(a, s) + b;

// The four chaining words live in locals across all nblocks blocks and are stored back once at the
// end. p must hold nblocks * 64 readable bytes.
void md5::transform(const unsigned char* p, uint64_t nblocks) {
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (; nblocks; --nblocks, p += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; ++i) X[i] = load32(p + 4 * i);
    // The block's rounds work on a, b, c and d. The values saved here are added back after the 64
    // steps, so each block adds to the state it started from.
    const uint32_t sa = a, sb = b, sc = c, sd = d;

    // clang-format off
    STEP_F(a, b, c, d, 0, 7, 0xd76aa478) STEP_F(d, a, b, c, 1, 12, 0xe8c7b756)
    STEP_F(c, d, a, b, 2, 17, 0x242070db) STEP_F(b, c, d, a, 3, 22, 0xc1bdceee)
    STEP_F(a, b, c, d, 4, 7, 0xf57c0faf) STEP_F(d, a, b, c, 5, 12, 0x4787c62a)
    STEP_F(c, d, a, b, 6, 17, 0xa8304613) STEP_F(b, c, d, a, 7, 22, 0xfd469501)
    STEP_F(a, b, c, d, 8, 7, 0x698098d8) STEP_F(d, a, b, c, 9, 12, 0x8b44f7af)
    STEP_F(c, d, a, b, 10, 17, 0xffff5bb1) STEP_F(b, c, d, a, 11, 22, 0x895cd7be)
    STEP_F(a, b, c, d, 12, 7, 0x6b901122) STEP_F(d, a, b, c, 13, 12, 0xfd987193)
    STEP_F(c, d, a, b, 14, 17, 0xa679438e) STEP_F(b, c, d, a, 15, 22, 0x49b40821)

    STEP_G(a, b, c, d, 1, 5, 0xf61e2562) STEP_G(d, a, b, c, 6, 9, 0xc040b340)
    STEP_G(c, d, a, b, 11, 14, 0x265e5a51) STEP_G(b, c, d, a, 0, 20, 0xe9b6c7aa)
    STEP_G(a, b, c, d, 5, 5, 0xd62f105d) STEP_G(d, a, b, c, 10, 9, 0x02441453)
    STEP_G(c, d, a, b, 15, 14, 0xd8a1e681) STEP_G(b, c, d, a, 4, 20, 0xe7d3fbc8)
    STEP_G(a, b, c, d, 9, 5, 0x21e1cde6) STEP_G(d, a, b, c, 14, 9, 0xc33707d6)
    STEP_G(c, d, a, b, 3, 14, 0xf4d50d87) STEP_G(b, c, d, a, 8, 20, 0x455a14ed)
    STEP_G(a, b, c, d, 13, 5, 0xa9e3e905) STEP_G(d, a, b, c, 2, 9, 0xfcefa3f8)
    STEP_G(c, d, a, b, 7, 14, 0x676f02d9) STEP_G(b, c, d, a, 12, 20, 0x8d2a4c8a)

    STEP_H(a, b, c, d, 5, 4, 0xfffa3942) STEP_H(d, a, b, c, 8, 11, 0x8771f681)
    STEP_H(c, d, a, b, 11, 16, 0x6d9d6122) STEP_H(b, c, d, a, 14, 23, 0xfde5380c)
    STEP_H(a, b, c, d, 1, 4, 0xa4beea44) STEP_H(d, a, b, c, 4, 11, 0x4bdecfa9)
    STEP_H(c, d, a, b, 7, 16, 0xf6bb4b60) STEP_H(b, c, d, a, 10, 23, 0xbebfbc70)
    STEP_H(a, b, c, d, 13, 4, 0x289b7ec6) STEP_H(d, a, b, c, 0, 11, 0xeaa127fa)
    STEP_H(c, d, a, b, 3, 16, 0xd4ef3085) STEP_H(b, c, d, a, 6, 23, 0x04881d05)
    STEP_H(a, b, c, d, 9, 4, 0xd9d4d039) STEP_H(d, a, b, c, 12, 11, 0xe6db99e5)
    STEP_H(c, d, a, b, 15, 16, 0x1fa27cf8) STEP_H(b, c, d, a, 2, 23, 0xc4ac5665)

    STEP_I(a, b, c, d, 0, 6, 0xf4292244) STEP_I(d, a, b, c, 7, 10, 0x432aff97)
    STEP_I(c, d, a, b, 14, 15, 0xab9423a7) STEP_I(b, c, d, a, 5, 21, 0xfc93a039)
    STEP_I(a, b, c, d, 12, 6, 0x655b59c3) STEP_I(d, a, b, c, 3, 10, 0x8f0ccc92)
    STEP_I(c, d, a, b, 10, 15, 0xffeff47d) STEP_I(b, c, d, a, 1, 21, 0x85845dd1)
    STEP_I(a, b, c, d, 8, 6, 0x6fa87e4f) STEP_I(d, a, b, c, 15, 10, 0xfe2ce6e0)
    STEP_I(c, d, a, b, 6, 15, 0xa3014314) STEP_I(b, c, d, a, 13, 21, 0x4e0811a1)
    STEP_I(a, b, c, d, 4, 6, 0xf7537e82) STEP_I(d, a, b, c, 11, 10, 0xbd3af235)
    STEP_I(c, d, a, b, 2, 15, 0x2ad7d2bb) STEP_I(b, c, d, a, 9, 21, 0xeb86d391)

    a += sa;
    b += sb;
    c += sc;
    d += sd;
    // clang-format on
  }
  m_state[0] = a;
  m_state[1] = b;
  m_state[2] = c;
  m_state[3] = d;
}

#undef STEP_F
#undef STEP_G
#undef STEP_H
#undef STEP_I

// Sets the four standard MD5 chaining words and a zero bit count. Starting a digest needs this
// state, whether from the constructor or after report().
void md5::init() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_count[0] = m_count[1] = 0;
  memset(m_buffer, 0, sizeof m_buffer);
}

// Zeros state, count and buffer, so nothing of the hashed data stays in the object. An update
// after this without init() starts from zero words, not from the initial state.
void md5::clear() {
  memset(m_state, 0, sizeof m_state);
  memset(m_count, 0, sizeof m_count);
  memset(m_buffer, 0, sizeof m_buffer);
}

// Bytes that do not fill a 64-byte block wait in m_buffer. Whole blocks go to transform straight
// from data without being copied.
void md5::update(const unsigned char* data, unsigned int n) {
  if (n == 0) return;
  // Bytes already buffered: the bit count divided by 8, modulo 64.
  const unsigned int have = (m_count[0] >> 3) & 63;
  const uint32_t bits = static_cast<uint32_t>(n) << 3;
  m_count[0] += bits;
  // A wrapped low word is smaller than what was added; that is the carry into the high word.
  if (m_count[0] < bits) ++m_count[1];
  // Adds the bits of n * 8 that do not fit in 32 bits. Example: n = 0x20000000 gives n << 3 = 0 in
  // the low word, and n >> 29 = 1 goes to the high word.
  m_count[1] += static_cast<uint32_t>(n) >> 29;

  unsigned int i = 0;
  if (have) {
    const unsigned int room = 64 - have;
    // Not enough to complete the buffered block: the bytes are only appended. Example: have = 60,
    // n = 3 leaves 63 bytes buffered.
    if (n < room) {
      memcpy(m_buffer + have, data, n);
      return;
    }
    // Completes the buffered block and hashes it. Example: have = 60, n = 10 copies 4 bytes here,
    // finds no whole block in the remaining 6, and moves those 6 to the buffer start.
    memcpy(m_buffer + have, data, room);
    transform(m_buffer, 1);
    i = room;
  }
  const unsigned int whole = (n - i) / 64;
  if (whole) {
    transform(data + i, whole);
    i += whole * 64;
  }
  // The tail, 0 to 63 bytes, always lands at the start of the buffer, because any earlier buffered
  // bytes were consumed above.
  memcpy(m_buffer, data + i, n - i);
}

void md5::report(md5Digest& out) {
  // The length is taken before padding, because the padding updates below also raise m_count.
  unsigned char length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<unsigned char>(m_count[0] >> (8 * i));
    length[4 + i] = static_cast<unsigned char>(m_count[1] >> (8 * i));
  }
  // One 0x80 byte followed by zeros; the rest of the array is zero-initialized.
  static const unsigned char kPadding[64] = {0x80};
  const unsigned int have = (m_count[0] >> 3) & 63;
  // Pads to 56 modulo 64 so the 8 length bytes end a block exactly. Example: have = 0 pads 56
  // bytes; have = 60 pads 60, giving 120 + 8 = 128.
  update(kPadding, have < 56 ? 56 - have : 120 - have);
  update(length, 8);
  // Digest bytes are the state words in little-endian order, word 0 first.
  for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(m_state[i / 4] >> (8 * (i % 4)));
  // After clear() the object holds zeros, so the next digest needs init().
  clear();
}

void md5Digest::clear() { memset(m_data, 0, sizeof m_data); }

// The out-of-range byte is one static shared by all digests and reset on every such call. A write
// through it never reaches m_data and reads back as 0 next time.
unsigned char& md5Digest::operator[](unsigned int i) {
  static unsigned char dummy;
  if (i < 16) return m_data[i];
  dummy = 0;
  return dummy;
}

unsigned char md5Digest::operator[](unsigned int i) const { return i < 16 ? m_data[i] : 0; }

// Compares all 16 bytes, whatever was written through an out-of-range index.
bool md5Digest::operator==(const md5Digest& o) const { return memcmp(m_data, o.m_data, 16) == 0; }

void md5Digest::encode(int offset, int length, char* out) const {
  // Whole groups of three bytes only, so the text never ends in padding;
  // bytes past the digest read as 0, as operator[] gives them.
  std::string bytes;
  // Only full groups of three are taken. With offset 0 and length 16, i runs 0, 3 … 12: 15 bytes,
  // giving 20 characters, and byte 15 is left out.
  for (int i = 0; i + 3 <= length; i += 3) {
    for (int k = 0; k < 3; ++k)
      bytes += static_cast<char>((*this)[static_cast<unsigned int>(offset + i + k)]);
  }
  // Encodes the collected bytes from position 0 to their full length into out.
  B64Encode(bytes.data(), 0, static_cast<int>(bytes.size()), out);
}
