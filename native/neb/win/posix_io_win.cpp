// The launcher's file I/O (see posix_io.h) over the Windows C runtime:
// descriptors are opened in binary mode and not inherited (O_CLOEXEC of the
// Windows layer), and a rename replaces an existing file as POSIX's does.
#include "posix_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace posix_io {
namespace {

// A function-local static is ready on first use, whatever the order in which other statics start;
// a default FaultHook tests false, so no fault is injected.
FaultHook& hook() {
  static FaultHook h;
  return h;
}

// A nonzero result is an errno value that the caller returns as if the real operation had failed.
int injected(Op op, const std::string& path) { return hook() ? hook()(op, path) : 0; }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without the self check, reset would close the descriptor that is then taken back from itself.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

int UniqueFd::reset() {
  if (fd_ < 0) return 0;
  // The member is set to -1 before close, so a failed close is never retried on a descriptor the
  // system may already reuse.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : -1;
}

UniqueFd openFile(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

bool readAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    // _read takes an unsigned count, so reads go in pieces of at most 1 GiB: 3 GiB needs three
    // calls.
    ssize_t r = ::_read(fd, buf, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
    if (r < 0 && errno == EINTR) continue;
    // End of file before n bytes counts as failure, with errno left as it was.
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::_write(fd, buf, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    // A write of zero bytes would loop forever, so it becomes EIO.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int writeFile(const std::string& path, const std::string& data, mode_t mode, bool* opened) {
  UniqueFd fd = openFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  // opened lets the caller tell a failure to create the file from a later one, after which a
  // truncated file is left behind.
  if (opened) *opened = fd.valid();
  if (!fd.valid()) return errno;
  if (int err = injected(Op::kWrite, path)) return err;
  if (!writeAll(fd.get(), data.data(), data.size())) return errno;
  // The close result is checked, so a failing close is returned as an error like a failing write.
  if (fd.reset() != 0) return errno;
  return 0;
}

int renameFile(const std::string& from, const std::string& to) {
  if (int err = injected(Op::kRename, to)) return err;
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  // Only access denied keeps its meaning as EACCES; every other Windows error becomes EIO.
  return GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
}

int replaceFile(const std::string& path, const std::string& data, mode_t mode, bool* opened) {
  // The data goes to path plus ".new" first, so path keeps its old content unless the whole write
  // succeeds: "props.txt" is written through "props.txt.new".
  const std::string tmp = path + ".new";
  int err = writeFile(tmp, data, mode, opened);
  if (err == 0) err = renameFile(tmp, path);
  // The temporary file is removed after any failure, also one injected at the rename.
  if (err != 0) ::_unlink(tmp.c_str());
  return err;
}

int replaceFileDurably(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".new";
  int err = 0;
  {
    // O_TRUNC discards whatever a failed earlier run left in the temporary file.
    UniqueFd fd = openFile(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd.valid()) return errno;
    // The data is committed to disk and the descriptor closed before the rename, so the renamed
    // file never points at unflushed content.
    if ((err = injected(Op::kWrite, tmp)) == 0 && (!writeAll(fd.get(), data.data(), data.size()) ||
                                                   _commit(fd.get()) != 0 || fd.reset() != 0))
      err = errno;
  }
  // The rename writes through to the disk.
  if (err == 0) err = renameFile(tmp, path);
  if (err != 0) ::_unlink(tmp.c_str());
  return err;
}

// An empty hook switches injection off again.
void setFaultHook(FaultHook h) { hook() = std::move(h); }

}  // namespace posix_io
