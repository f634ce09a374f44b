// Temporary files (twtemp.h) over POSIX descriptors.
#include "twtemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace twtemp {

std::string directory() {
  const char* dir = std::getenv("TMP");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return dir;
}

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

void makeDirs(const std::string& dir) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0700);
}

bool TempFile::create(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  handle_ = fd;
  path_ = path;
  return true;
}

bool TempFile::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool TempFile::rewind() {
  if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) {
    error_ = errno;
    return false;
  }
  return true;
}

long TempFile::read(void* buf, size_t len) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(handle_), buf, len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) error_ = errno;
  return static_cast<long>(n);
}

void TempFile::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  if (!path_.empty()) ::unlink(path_.c_str());
  handle_ = kNone;
  path_.clear();
}

}  // namespace twtemp
