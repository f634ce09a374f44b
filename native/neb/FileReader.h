// A local file as a Reader.
#ifndef NEB_FILEREADER_H
#define NEB_FILEREADER_H

#include "Reader.h"

class FileReader : public Reader {
 public:
  // Opens path read-only and takes its size. Throws NebError("file doesn't
  // exist") when it cannot be opened and NebError("cannot fstat?") when its
  // status cannot be read, after printing a FAILURE line.
  explicit FileReader(const char* path);
  // Closes the file if close() was not called.
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The file's size; -1 when it does not fit an int.
  int getContentLength() override { return len; }
  int read(char* buf, int n) override;
  void close() override;
  const char* getPath() const { return path; }

 private:
  int fd;
  int len = -1;
  char* path;
};

#endif  // NEB_FILEREADER_H
