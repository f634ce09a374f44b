// Reading a local file through the Reader interface.
#include "FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug.h"

// The path is copied first so the failure messages can use it. It is freed by hand on each throw
// because the destructor does not run when a constructor throws.
FileReader::FileReader(const char* p) : fd(-1), path(strdup(p)) {
  if (!path) throw std::bad_alloc();
  // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
  fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    neb_report_failure2("CANNOT OPEN\n", path, __LINE__, "FileReader");
    free(path);
    throw NebError("file doesn't exist");
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    neb_report_failure("Cannot Stat file\n", __LINE__, "FileReader");
    ::close(fd);
    free(path);
    throw NebError("cannot fstat?");
  }
  // For example, a 3 GB file reports -1.
  len = st.st_size <= INT_MAX ? static_cast<int>(st.st_size) : -1;
}

FileReader::~FileReader() {
  close();
  free(path);
}

int FileReader::read(char* buf, int n) {
  if (fd < 0 || n < 0) return -1;
  ssize_t got;
  // A read interrupted by a signal is retried. The result is the byte count, 0 at end of file, or
  // -1 on error.
  do {
    got = ::read(fd, buf, static_cast<size_t>(n));
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

void FileReader::close() {
  if (fd >= 0) ::close(fd);
  // Resetting fd makes a second close, or the destructor after close(), a no-op, and any later
  // read returns -1.
  fd = -1;
}
