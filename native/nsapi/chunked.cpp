// Undoing the chunked coding (see chunked.h).
#include "chunked.h"

#include <cctype>
#include <cstring>

#include "URL.h"

int ChunkedBody::next() {
  if (rawPos_ >= rawLen_) {
    int n = url_->read(raw_, sizeof raw_);
    if (n <= 0) return -1;
    rawPos_ = 0;
    rawLen_ = n;
  }
  return static_cast<unsigned char>(raw_[rawPos_++]);
}

// One line up to its LF; a CR just before the LF is dropped, any other CR
// is refused.
bool ChunkedBody::line(std::string* text) {
  text->clear();
  for (;;) {
    int c = next();
    if (c < 0) return false;
    if (c == '\n') break;
    if (text->size() >= kMaxLine) return false;
    text->push_back(static_cast<char>(c));
  }
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return text->find('\r') == std::string::npos;
}

int ChunkedBody::read(char* out, int size) {
  std::string text;
  while (state_ != kDone && state_ != kFailed) {
    if (state_ == kSize) {
      if (!line(&text)) break;
      size_t i = 0;
      long long v = 0;
      for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (v > (1LL << 40)) {  // no chunk is this large
          state_ = kFailed;
          return -1;
        }
        int d = std::isdigit(static_cast<unsigned char>(text[i]))
                    ? text[i] - '0'
                    : std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10;
        v = v * 16 + d;
      }
      // Digits, then optional blanks and chunk extensions.
      if (i == 0 || (i < text.size() && text[i] != ';' && text[i] != ' ' && text[i] != '\t')) break;
      if (v == 0) {
        // The trailer section: dropped up to its empty line.
        int n = 0;
        for (;;) {
          if (!line(&text) || ++n > kMaxTrailers) {
            state_ = kFailed;
            return -1;
          }
          if (text.empty()) break;
        }
        state_ = kDone;
        return 0;
      }
      left_ = v;
      state_ = kData;
    } else if (state_ == kData) {
      if (size <= 0) return 0;
      if (rawPos_ >= rawLen_) {
        int c = next();
        if (c < 0) break;
        --rawPos_;  // back into the buffer
      }
      long long avail = rawLen_ - rawPos_;
      long long n = left_ < avail ? left_ : avail;
      if (n > size) n = size;
      std::memcpy(out, raw_ + rawPos_, static_cast<size_t>(n));
      rawPos_ += static_cast<int>(n);
      left_ -= n;
      if (left_ == 0) state_ = kDataEnd;
      return static_cast<int>(n);
    } else {  // kDataEnd: the chunk's data ends with its own line end
      if (!line(&text) || !text.empty()) break;
      state_ = kSize;
    }
  }
  if (state_ == kDone) return 0;
  state_ = kFailed;
  return -1;
}
