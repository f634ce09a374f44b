// A source of bytes read in order: a downloaded document or a local file,
// read alike by the code that copies or parses them.
#ifndef NEB_READER_H
#define NEB_READER_H

class Reader {
 public:
  // The number of bytes the source holds, or -1 when unknown.
  virtual int getContentLength() = 0;
  // Reads up to n bytes into buf; returns the count, 0 at the end, -1 on
  // error (as read(2) does).
  virtual int read(char* buf, int n) = 0;
  virtual void close() = 0;
  virtual ~Reader() = default;
};

#endif  // NEB_READER_H
