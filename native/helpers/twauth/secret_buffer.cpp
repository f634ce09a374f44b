// Wiping storage for the passwords twauth handles.
#include "secret_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace twauth {

void wipeBytes(void* p, size_t n) {
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

SecretBuffer::~SecretBuffer() {
  wipeBytes(data_, capacity_);
  free(data_);
}

void SecretBuffer::reserveMore(size_t extra) {
  const size_t need = size_ + extra + 1;
  if (need <= capacity_) return;
  size_t cap = capacity_ < 64 ? 64 : capacity_;
  while (cap < need) cap *= 2;
  // No realloc: it may move the bytes and free the old block unwiped.
  auto* fresh = static_cast<char*>(malloc(cap));
  if (fresh == nullptr) throw std::bad_alloc();
  if (data_ != nullptr) {
    memcpy(fresh, data_, size_ + 1);
    wipeBytes(data_, capacity_);
    free(data_);
  } else {
    fresh[0] = '\0';
  }
  data_ = fresh;
  capacity_ = cap;
}

void SecretBuffer::push_back(char c) {
  reserveMore(1);
  data_[size_++] = c;
  data_[size_] = '\0';
}

void SecretBuffer::append(const char* s) {
  const size_t n = strlen(s);
  reserveMore(n);
  memcpy(data_ + size_, s, n + 1);
  size_ += n;
}

void SecretBuffer::clear() {
  wipeBytes(data_, capacity_);
  size_ = 0;
}

}  // namespace twauth
