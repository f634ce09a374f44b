// Temporary files for request bodies: the system's temporary directory, and
// a file that is created exclusively, open to its owner only, and gone once
// it is closed. POSIX: twtemp_posix.cpp; Windows: platform/win32/net.
#ifndef TW_TEMP_H
#define TW_TEMP_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace twtemp {

// The environment's TMP, else TEMP, else the system's default directory.
std::string directory();
// dir and name joined with the system's path separator.
std::string join(const std::string& dir, const std::string& name);
// Creates dir and its missing parents (open to the owner only where the
// system has modes); failures show when the file is created.
void makeDirs(const std::string& dir);
// Makes sure `dir` is a directory of this process's user that no one else
// may enter (created, with its parents, when missing): a real directory, not
// a link, owned by the user, and (where the system has modes) mode 0700.
// False with the reason in *why when an existing one is not.
bool privateDirectory(const std::string& dir, std::string* why);
// A name part no one can guess: 16 hexadecimal digits from the system's
// random source.
std::string randomName();

// One temporary file. Not shared between threads.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { close(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file at `path`, failing (never opening it) when something
  // is there already. False with lastError() set.
  bool create(const std::string& path);
  bool isOpen() const { return handle_ != kNone; }
  const std::string& path() const { return path_; }
  // Writes everything; false with lastError() set.
  bool write(const void* data, size_t len);
  // Back to the first byte; false with lastError() set.
  bool rewind();
  // Up to len bytes: the count, 0 at the end, -1 with lastError() set.
  long read(void* buf, size_t len);
  // The system's code for the last failure (errno, or GetLastError()).
  int lastError() const { return error_; }
  // Closes and removes the file.
  void close();

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  std::string path_;
  int error_ = 0;
};

}  // namespace twtemp

#endif  // TW_TEMP_H
