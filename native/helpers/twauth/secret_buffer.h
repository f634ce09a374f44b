// A growable byte buffer for secrets (passwords): every byte it has held is
// overwritten before its memory goes back to the allocator, when it grows,
// when it is cleared and when it ends.
#ifndef TW_HELPERS_TWAUTH_SECRET_BUFFER_H
#define TW_HELPERS_TWAUTH_SECRET_BUFFER_H

#include <cstddef>

namespace twauth {

// Overwrites `n` bytes at `p` with zeros in a way the compiler may not drop.
void wipeBytes(void* p, size_t n);

// Not thread-safe. The text is kept NUL-terminated for c_str(); it is meant
// for text without NUL bytes (the line reader turns them into "\\0").
class SecretBuffer {
 public:
  SecretBuffer() = default;
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  void push_back(char c);
  void append(const char* s);
  // Wipes the content; the memory is kept for the next use.
  void clear();

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Makes room for `extra` more bytes plus the terminating NUL.
  void reserveMore(size_t extra);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace twauth

#endif
