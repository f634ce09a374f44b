// The launcher's POSIX file I/O in one place: an owning file descriptor,
// whole reads and writes that retry on EINTR, writing a file whole, and
// replacing a file through a temporary one. Writes and renames pass a seam
// through which tests make them fail on demand.
#ifndef NEB_POSIX_IO_H
#define NEB_POSIX_IO_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace posix_io {

// Owns one file descriptor and closes it when it goes. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the descriptor (if any): 0, or -1 with errno when close failed
  // (for a written file: the data may not have reached the disk).
  int reset();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added, retried on EINTR. Invalid on failure
// (errno set).
UniqueFd openFile(const char* path, int flags, mode_t mode = 0);

// Reads exactly n bytes: false when the input ends early or a read fails.
bool readAll(int fd, char* buf, size_t n);
// Writes all n bytes: false (errno set) when a write fails.
bool writeAll(int fd, const char* buf, size_t n);

// Writes data as the whole content of path (created with `mode`, or
// truncated) and closes it: 0, or the errno of the failed step; a failed
// write leaves a partial file. *opened (when given) tells whether the file
// could be opened at all.
int writeFile(const std::string& path, const std::string& data, mode_t mode,
              bool* opened = nullptr);
// rename(2) through the seam: 0, or the errno.
int renameFile(const std::string& from, const std::string& to);
// Replaces path by data without ever leaving a partial file there: writes
// path + ".new", then renames it over path. 0, or the errno of the failed
// step (the temporary file is then removed).
int replaceFile(const std::string& path, const std::string& data, mode_t mode,
                bool* opened = nullptr);

// Replaces path by data so that, once this returns 0, the new content is on
// the disk and survives a crash: writes path + ".new", flushes it, renames
// it over path and flushes the directory. 0, or the errno of the failed
// step (the temporary file is then removed).
int replaceFileDurably(const std::string& path, const std::string& data);

// Test seam: while set, every write and rename of this unit first asks the
// hook, which returns an errno to fail with, or 0 to go on.
// REQUIRES: no I/O of this unit runs in another thread while it is changed.
enum class Op { kWrite, kRename };
using FaultHook = std::function<int(Op op, const std::string& path)>;
void setFaultHook(FaultHook hook);

}  // namespace posix_io

#endif  // NEB_POSIX_IO_H
