// Line splitting for the twauth protocol.
#include "line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace twauth {

// Retries only when read(2) was interrupted; any other failure or 0 goes straight back with errno
// as read(2) left it.
ssize_t FdSource::read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

ssize_t MemorySource::read(char* buf, size_t n) {
  // Takes the smallest of the request, the chunk bound and what is left, e.g. size 10, pos 8,
  // chunk 4 gives 2; once all is taken it returns 0, which LineReader turns into kEnd.
  size_t take = std::min({n, chunk_, size_ - pos_});
  if (take) std::memcpy(buf, data_ + pos_, take);
  pos_ += take;
  return static_cast<ssize_t>(take);
}

LineReader::~LineReader() { wipeBytes(buf_, high_); }

// Keeps only [pos_, len_), the bytes of lines not yet handed out; after the wipe nothing beyond
// len_ is filled, so high_ drops to len_.
void LineReader::forgetConsumed() {
  wipeBytes(buf_, pos_);
  wipeBytes(buf_ + len_, high_ - len_);
  high_ = len_;
}

ReadStatus LineReader::next(std::string* line) { return nextInto(line); }

ReadStatus LineReader::next(SecretBuffer* line) { return nextInto(line); }

template <typename Line>
ReadStatus LineReader::nextInto(Line* line) {
  line->clear();
  // The first kEnd or kError is sticky; the errno saved with it is put back each time.
  if (done_ != ReadStatus::kLine) {
    errno = errno_;
    return done_;
  }
  for (;;) {
    while (pos_ < len_) {
      char c = buf_[pos_++];
      if (c == '\n') return ReadStatus::kLine;
      if (c == '\0') {
        line->append("\\0");
      } else {
        line->push_back(c);
      }
    }
    // Refills only once the block is used up, always from its start; high_ keeps the longest fill
    // so later wipes reach the leftovers of longer earlier reads.
    ssize_t r = source_->read(buf_, sizeof buf_);
    if (r <= 0) {
      done_ = r == 0 ? ReadStatus::kEnd : ReadStatus::kError;
      errno_ = r == 0 ? 0 : errno;
      line->clear();  // a line cut off by the end of input is dropped
      errno = errno_;
      return done_;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(r);
    high_ = std::max(high_, len_);
  }
}

}  // namespace twauth
