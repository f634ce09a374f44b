// MD5 message digests (RFC 1321) and the text form that identifies a file's
// content in a content index.
#ifndef NEB_MD5_H
#define NEB_MD5_H

#include <cstdint>

class md5Digest {
 public:
  md5Digest() { clear(); }
  ~md5Digest() { clear(); }
  void clear();

  // Bytes 0..15; any other index yields a shared dummy byte that is first
  // reset to 0 (or 0 for the const form).
  unsigned char& operator[](unsigned int i);
  unsigned char operator[](unsigned int i) const;
  bool operator==(const md5Digest& o) const;
  bool operator!=(const md5Digest& o) const { return !(*this == o); }

  // Base64 (RFC 2045 alphabet) of the bytes offset .. offset+length-1, in
  // whole groups of three bytes only, no padding; NUL-terminated.
  // REQUIRES: out holds 4 * (length / 3) + 1 characters (21 for 0, 16).
  void encode(int offset, int length, char* out) const;

 private:
  unsigned char m_data[16];
};

// Length of the identifier text after "urn:md5:", and its buffer size.
constexpr int MD5_ID_LEN = 20;
constexpr int MD5_ID_BUF = MD5_ID_LEN + 1;

class md5 {
 public:
  md5() { init(); }
  virtual ~md5() { clear(); }
  md5(const md5&) = delete;
  md5& operator=(const md5&) = delete;

  // The initial state: a new digest starts here.
  void init();
  void update(const unsigned char* data, unsigned int n);
  // Pads, writes the 16 digest bytes into out and clears the state, so the
  // next digest needs init() first.
  void report(md5Digest& out);
  void clear();

 private:
  void transform(const unsigned char* blocks, uint64_t nblocks);

  uint32_t m_state[4];
  uint32_t m_count[2];  // bits processed, low word first
  unsigned char m_buffer[64];
};

#endif  // NEB_MD5_H
