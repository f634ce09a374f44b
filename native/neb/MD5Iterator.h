// Writes the content index of a directory tree: one FILE element per file
// with its name, size and digest identifier, one DIR element per directory.
#ifndef NEB_MD5ITERATOR_H
#define NEB_MD5ITERATOR_H

#include <cstdio>
#include <memory>

#include "FileIterator.h"
#include "md5.h"

class MD5Iterator : public FileIterator {
 public:
  // Writes the index header to out (not owned). The root is normally ".",
  // so that DIR paths come out relative to it.
  MD5Iterator(const char* root, FILE* out);
  // Writes to standard output, without the header.
  explicit MD5Iterator(const char* root);

  // Digests the file and writes its FILE element. Returns 1 (stopping the
  // walk, no element written) when it cannot be opened or read, or when it
  // is 2 GiB or larger, which the index's SIZE cannot express.
  int file(const char* path) override;
  // Closes the open DIR element, if any, and opens one for path.
  int directory(const char* path) override;
  // Closes the open DIR element, if any, and the index.
  int done() override;

  // Digests the file at path; on success sets *size and writes the
  // identifier text (without "urn:md5:") into id. Returns 0 on success, 1
  // when the file cannot be opened or read or is too large for the index.
  // REQUIRES: id holds MD5_ID_BUF characters.
  int digestFile(const char* path, int* size, char* id);

 private:
  static constexpr size_t kBufSize = 256 * 1024;

  md5 hasher;
  md5Digest digest;
  int diropen = 0;
  FILE* out;
  std::unique_ptr<unsigned char[]> buf;
};

#endif  // NEB_MD5ITERATOR_H
