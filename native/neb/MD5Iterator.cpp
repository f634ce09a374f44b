// Content index writing: digest every file of a tree and list it.
#include "MD5Iterator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "debug.h"

MD5Iterator::MD5Iterator(const char* root, FILE* o)
    : FileIterator(root), out(o), buf(new unsigned char[kBufSize]) {
  fputs("<!-- Tarnwick DRP Index -->\n<INDEX>\n", out);
}

MD5Iterator::MD5Iterator(const char* root)
    : FileIterator(root), out(stdout), buf(new unsigned char[kBufSize]) {}

int MD5Iterator::digestFile(const char* path, int* size, char* id) {
  hasher.init();
  digest.clear();
  // Non-blocking, so a named pipe without a writer reads as empty instead
  // of hanging the walk; regular files are not affected.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  long long total = 0;
  bool failed = false;
  for (;;) {
    ssize_t got = ::read(fd, buf.get(), kBufSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    hasher.update(buf.get(), static_cast<unsigned int>(got));
    total += got;
    if (total > INT_MAX) {
      neb_report_failure2("File too large for the index:", path, __LINE__, "MD5Iterator");
      failed = true;
      break;
    }
  }
  ::close(fd);
  if (failed) {
    hasher.init();
    return 1;
  }
  hasher.report(digest);
  digest.encode(0, 16, id);
  *size = static_cast<int>(total);
  return 0;
}

int MD5Iterator::file(const char* path) {
  int size = 0;
  char id[MD5_ID_BUF];
  if (digestFile(path, &size, id) != 0) return 1;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  fprintf(out, "<FILE PATH=\"%s\" SIZE=\"%d\" ID=\"urn:md5:%s\"/>\n", name, size, id);
  return 0;
}

int MD5Iterator::directory(const char* path) {
  if (diropen) fputs("</DIR>\n", out);
  if (path[0] == '/')
    path += 1;
  else if (path[0] == '.' && path[1] == '/')
    path += 2;
  fprintf(out, "<DIR PATH=\"%s\">\n", path);
  diropen = 1;
  return 0;
}

int MD5Iterator::done() {
  if (diropen) fputs("</DIR>\n", out);
  diropen = 0;
  fputs("</INDEX>\n", out);
  return 0;
}
