// Reads the request lines of the twauth protocol from a byte source: lines
// of any length ending in a line feed, with every NUL byte turned into the two
// characters backslash and '0' so that it survives as C text.
#ifndef TW_HELPERS_TWAUTH_LINE_READER_H
#define TW_HELPERS_TWAUTH_LINE_READER_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "secret_buffer.h"

namespace twauth {

// Where the bytes come from (standard input in the program, memory in tests).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Like read(2): bytes read, 0 at the end, -1 with errno set on failure.
  virtual ssize_t read(char* buf, size_t n) = 0;
};

// A file descriptor, read with read(2); interrupted reads are retried.
// Does not own the descriptor.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ssize_t read(char* buf, size_t n) override;

 private:
  int fd_;
};

// Bytes held in memory; `chunk` bounds each read so that tests and the fuzzer
// can split the input at every position.
class MemorySource : public ByteSource {
 public:
  MemorySource(const char* data, size_t size, size_t chunk = 4096)
      : data_(data), size_(size), chunk_(chunk ? chunk : 1) {}
  ssize_t read(char* buf, size_t n) override;

 private:
  const char* data_;
  size_t size_;
  size_t chunk_;
  size_t pos_ = 0;
};

enum class ReadStatus {
  kLine,   // a whole line was read
  kEnd,    // the input ended; a last line without its line feed is dropped
  kError,  // the source failed; errno tells why
};

// Splits a byte source into lines. Reads ahead in blocks, so it must be the
// only reader of its source. Not thread-safe.
class LineReader {
 public:
  explicit LineReader(ByteSource* source) : source_(source) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // On kLine, *line holds the line without its line feed, every NUL byte
  // replaced by "\\0". Once kEnd or kError has been returned, it is returned
  // again on every later call.
  ReadStatus next(std::string* line);
  // The same for a secret: the line only ever lives in wiping storage.
  ReadStatus next(SecretBuffer* line);

  // Overwrites every byte of the read-ahead block that is not still waiting
  // to be handed out: the part already consumed and whatever earlier, longer
  // reads left behind it. Call it after reading a secret.
  void forgetConsumed();

 private:
  template <typename Line>
  ReadStatus nextInto(Line* line);

  ByteSource* source_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t high_ = 0;                      // bytes of buf_ any read has filled since the last wipe
  ReadStatus done_ = ReadStatus::kLine;  // kEnd or kError once the source is finished
  int errno_ = 0;
};

}  // namespace twauth

#endif
