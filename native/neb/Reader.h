// Abstract byte source: an HTTP response body or a local file, read alike.
#ifndef NEB_READER_H
#define NEB_READER_H

class Reader {
 public:
  virtual ~Reader() {}
  // Number of bytes the source will deliver, or -1 when unknown.
  virtual int getContentLength() = 0;
  // Up to n bytes into buf: the count delivered, 0 at the end, -1 on error.
  virtual int read(char* buf, int n) = 0;
  virtual void close() = 0;
};

#endif  // NEB_READER_H
