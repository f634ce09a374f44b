// Makes every regular file below a directory (a Java runtime's bin
// directory) executable: mode 0755.
#ifndef NEB_BINITERATOR_H
#define NEB_BINITERATOR_H

#include "FileIterator.h"

class BinIterator : public FileIterator {
 public:
  explicit BinIterator(const char* root) : FileIterator(root) {}
  // Sets mode 0755 on a regular file and returns chmod's result (a failure
  // stops the walk); anything else is left alone.
  int file(const char* path) override;
  int directory(const char* path) override;
};

#endif  // NEB_BINITERATOR_H
