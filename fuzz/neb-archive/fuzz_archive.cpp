// Feeds arbitrary bytes as a program file to every reader of the install
// archive: counting, the magic test, entry extraction to memory and to a
// file, and the program image copy.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "debug.h"
#include "extract.h"

namespace {

// One scratch directory per fuzzer process for the files the readers
// write; plain storage so the exit handler never sees a destroyed object.
char scratchDir[] = "/tmp/fuzz-archive-XXXXXX";

void removeScratch() {
  for (const char* f : {"/entry", "/image"}) unlink((std::string(scratchDir) + f).c_str());
  rmdir(scratchDir);
}

const char* scratch() {
  static const bool made = [] {
    if (!mkdtemp(scratchDir)) abort();
    atexit(removeScratch);
    return true;
  }();
  (void)made;
  return scratchDir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("archive", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  int n = countArchiveEntries(path.c_str());
  int magic = isInstallProgram(path.c_str());
  if (magic == 1 && n == 0) abort();  // a trailer at the end is always counted or refused
  for (int i = 0; i < 4; ++i) {
    int len = -1;
    std::unique_ptr<char[]> entry(extractArchiveEntry(path.c_str(), i, 3, &len));
    // With a complete walk, entries are readable exactly up to the count.
    if (n >= 0 && (entry != nullptr) != (n > i)) abort();
    if (entry && (len < 3 || entry[len - 1] != 0 || entry[len - 3] != 0)) abort();
  }
  try {
    extractArchiveFile(path.c_str(), 0, (std::string(scratch()) + "/entry").c_str());
  } catch (const NebError&) {
  }
  extractExe(path.c_str(), (std::string(scratch()) + "/image").c_str());
  close(fd);
  return 0;
}
