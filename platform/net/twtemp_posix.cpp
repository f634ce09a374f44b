// Temporary files (twtemp.h) over POSIX descriptors.
#include "twtemp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace twtemp {

// Empty values count as unset, so TMP="" falls through to TEMP and then to /tmp.
std::string directory() {
  const char* dir = std::getenv("TMP");
  if (dir == nullptr || *dir == '\0') dir = std::getenv("TEMP");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  return dir;
}

std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// mkdir is called for each prefix that ends before a '/' and for the whole path. Starting at 1
// skips the root of an absolute path, so "/a/b" tries "/a" and then "/a/b". Errors such as EEXIST
// are ignored.
void makeDirs(const std::string& dir) {
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0700);
}

bool privateDirectory(const std::string& dir, std::string* why) {
  struct stat st;
  // lstat does not follow links, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    makeDirs(dir);
    if (::lstat(dir.c_str(), &st) != 0) {
      *why = std::string("cannot create it: ") + std::strerror(errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "it is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = "it belongs to another user";
    return false;
  }
  // Only the permission bits are compared, so any group or other access, or a missing owner bit,
  // fails the check.
  if ((st.st_mode & 0777) != 0700) {
    *why = "others may enter it (its mode is not 0700)";
    return false;
  }
  return true;
}

std::string randomName() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // Short reads are continued; a read error or end of input stops the loop and leads to the
    // abort below.
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  if (got < sizeof bytes) std::abort();  // no name may be guessable
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high nibble first, so 8 bytes give 16 digits.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool TempFile::create(const std::string& path) {
  // Any file already open is closed first, which also removes it.
  close();
  // O_EXCL fails if anything already exists at path, O_NOFOLLOW refuses a link in the last
  // component, and mode 0600 gives access to the owner only.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  handle_ = fd;
  // path_ is set only after success, so close never unlinks a file this object did not create.
  path_ = path;
  return true;
}

bool TempFile::write(const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, len);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever, so it counts as EIO.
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

// Each step checks its own state and the fields are reset, so calling this on a closed object, or
// twice, does nothing.
void TempFile::close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  if (!path_.empty()) ::unlink(path_.c_str());
  handle_ = kNone;
  path_.clear();
}

}  // namespace twtemp
