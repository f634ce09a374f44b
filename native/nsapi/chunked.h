// The chunked transfer coding of a server's response body, undone: the
// bridge relays the plain bytes and frames them for the client itself.
#ifndef TW_BRIDGE_CHUNKED_H
#define TW_BRIDGE_CHUNKED_H

#include <string>

class URL;

class ChunkedBody {
 public:
  // A chunk-size line or a trailer line longer than this is refused.
  static constexpr size_t kMaxLine = 4096;
  // Trailer lines read (and dropped) at most.
  static constexpr int kMaxTrailers = 100;

  explicit ChunkedBody(URL* url) : url_(url) {}

  // Decoded body bytes: a count, 0 at the clean end (the last chunk and its
  // trailer section have been read), -1 when the coding is malformed, cut
  // short by the server, or a read fails.
  int read(char* out, int size);

 private:
  int next();  // the next raw byte, or -1
  bool line(std::string* text);

  URL* url_;
  char raw_[2048];
  int rawPos_ = 0, rawLen_ = 0;
  long long left_ = 0;  // data bytes left in the current chunk
  enum { kSize, kData, kDataEnd, kDone, kFailed } state_ = kSize;
};

#endif  // TW_BRIDGE_CHUNKED_H
