// Reading the install archive at the end of a program file. The archive is
// outside input: every length it gives is checked against the file before
// it is used.
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "debug.h"
#include "posix_io.h"
#include "sys_md.h"
#include "util.h"

const char NEB_MAGIC[4] = {'N', 'E', 'B', '!'};

namespace {

const char kUnit[] = "extract";

// 4 bytes, most significant first.
uint32_t getInt(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

using posix_io::readAll;
using posix_io::UniqueFd;

// Copies exactly count bytes from in to out in blocks of at most 1024
// bytes; 1 when all were copied.
int getBytes(int out, int in, int64_t count) {
  char block[1024];
  while (count > 0) {
    size_t want =
        count < static_cast<int64_t>(sizeof block) ? static_cast<size_t>(count) : sizeof block;
    if (!readAll(in, block, want) || !posix_io::writeAll(out, block, want)) return 0;
    count -= static_cast<int64_t>(want);
  }
  return 1;
}

// Walks the trailers of an archive from the end of the file.
class ArchiveWalk {
 public:
  enum Step { kEntry, kNoTrailer, kEof };

  explicit ArchiveWalk(int fd) : fd_(fd) {
    struct stat st;
    pos_ = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) - NEB_TRAILER_SIZE : -1;
  }

  // Reads the trailer at the current position. kEntry: an entry whose data
  // lies inside the file, now current; kNoTrailer: the 8 bytes are not a
  // trailer (the walk has left the archive); kEof: the read failed or the
  // trailer points before the start of the file.
  Step next() {
    if (pos_ < 0) return kEof;
    unsigned char t[NEB_TRAILER_SIZE];
    if (lseek(fd_, pos_, SEEK_SET) < 0 || !readAll(fd_, reinterpret_cast<char*>(t), sizeof t))
      return kEof;
    if (memcmp(t + 4, NEB_MAGIC, 4) != 0) return kNoTrailer;
    length_ = getInt(t);
    dataStart_ = pos_ - static_cast<int64_t>(length_);
    if (dataStart_ < 0) return kEof;
    pos_ = dataStart_ - NEB_TRAILER_SIZE;
    return kEntry;
  }

  uint32_t length() const { return length_; }
  int64_t dataStart() const { return dataStart_; }
  // After kNoTrailer: the length of the program image.
  int64_t imageLength() const { return pos_ + NEB_TRAILER_SIZE; }

 private:
  int fd_;
  int64_t pos_;
  uint32_t length_ = 0;
  int64_t dataStart_ = 0;
};

// Creates the directories of path up to its last '/'.
bool makeParentDirs(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash || slash == path) return true;
  return sysMkdirs(std::string(path, slash).c_str(), 0777) == 0;
}

}  // namespace

int countArchiveEntries(const char* path) {
  UniqueFd fd = posix_io::openFile(path, O_RDONLY);
  if (!fd.valid()) {
    neb_report_failure2("cannot open file", path, __LINE__, kUnit);
    return -1;
  }
  ArchiveWalk walk(fd.get());
  for (int n = 0;; ++n) {
    switch (walk.next()) {
      case ArchiveWalk::kEntry:
        break;
      case ArchiveWalk::kNoTrailer:
        return n;
      case ArchiveWalk::kEof:
        neb_report_failure("unexpected EOF", __LINE__, kUnit);
        return -1;
    }
  }
}

int isInstallProgram(const char* path) {
  UniqueFd fd = posix_io::openFile(path, O_RDONLY);
  if (!fd.valid()) return -1;
  char tail[4];
  if (lseek(fd.get(), -4, SEEK_END) < 0 || !readAll(fd.get(), tail, sizeof tail)) return -1;
  return memcmp(tail, NEB_MAGIC, 4) == 0 ? 1 : 0;
}

char* extractArchiveEntry(const char* path, int index, int extra, int* len) {
  if (index < 0 || extra < 0) return nullptr;
  UniqueFd fd = posix_io::openFile(path, O_RDONLY);
  if (!fd.valid()) return nullptr;
  ArchiveWalk walk(fd.get());
  for (int i = 0; i <= index; ++i)
    if (walk.next() != ArchiveWalk::kEntry) return nullptr;
  if (walk.length() > static_cast<uint32_t>(INT_MAX - extra)) return nullptr;
  int dataLen = static_cast<int>(walk.length());
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(dataLen) + extra]());
  if (lseek(fd.get(), walk.dataStart(), SEEK_SET) < 0 || !readAll(fd.get(), buf.get(), dataLen))
    return nullptr;
  *len = dataLen + extra;
  return buf.release();
}

int extractExe(const char* path, const char* dest) {
  if (!makeParentDirs(dest)) {
    neb_report_failure("cannot make directories", __LINE__, kUnit);
    return -1;
  }
  UniqueFd in = posix_io::openFile(path, O_RDONLY);
  if (!in.valid()) {
    neb_report_failure2("cannot open file", path, __LINE__, kUnit);
    return -1;
  }
  UniqueFd out = posix_io::openFile(dest, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out.valid()) {
    neb_report_failure2("cannot open install location", dest, __LINE__, kUnit);
    return -1;
  }
  ArchiveWalk walk(in.get());
  ArchiveWalk::Step step;
  while ((step = walk.next()) == ArchiveWalk::kEntry) {
  }
  if (step == ArchiveWalk::kEof) {
    neb_report_failure("unexpected EOF", __LINE__, kUnit);
    return -1;
  }
  if (lseek(in.get(), 0, SEEK_SET) < 0 || !getBytes(out.get(), in.get(), walk.imageLength())) {
    neb_report_failure("unexpected EOF in extract", __LINE__, kUnit);
    return -1;
  }
  if (fchmod(out.get(), 0755) != 0) {
    neb_report_failure2("cannot make executable", dest, __LINE__, kUnit);
    return -1;
  }
  return 0;
}

int extractArchiveFile(const char* path, int index, const char* dest) {
  if (!makeParentDirs(dest))
    throw NebError(util_sprintf("cannot make destination directory for: %s", dest));
  UniqueFd in = posix_io::openFile(path, O_RDONLY);
  if (!in.valid()) throw NebError(util_sprintf("cannot open file archive: %s", path));
  if (index < 0)
    throw NebError(util_sprintf("cannot extract entry %d from archive %s, it only has %d entries.",
                                index, path, 0));
  ArchiveWalk walk(in.get());
  for (int i = 0; i <= index; ++i) {
    ArchiveWalk::Step step = walk.next();
    if (step == ArchiveWalk::kEntry) continue;
    if (step == ArchiveWalk::kEof) neb_report_failure("unexpected EOF", __LINE__, kUnit);
    throw NebError(util_sprintf("cannot extract entry %d from archive %s, it only has %d entries.",
                                index, path, i));
  }
  UniqueFd out = posix_io::openFile(dest, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out.valid())
    throw NebError(util_sprintf("cannot open destination file for copy: '%s'", dest));
  if (lseek(in.get(), walk.dataStart(), SEEK_SET) < 0 ||
      !getBytes(out.get(), in.get(), walk.length()))
    throw NebError(util_sprintf("could not extract all %d bytes to destination file %s.",
                                static_cast<int>(walk.length()), dest));
  return 0;
}
