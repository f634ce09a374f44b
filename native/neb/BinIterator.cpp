// Marking a runtime's programs executable.
#include "BinIterator.h"

#include <sys/stat.h>

// stat follows symbolic links, so a link to a regular file has its target's mode changed.
int BinIterator::file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return chmod(path, 0755);
}

int BinIterator::directory(const char*) { return 0; }
