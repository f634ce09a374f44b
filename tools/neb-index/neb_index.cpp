// neb-index DIR [-o FILE]: writes the content index of the package tree DIR
// (every file with its size and digest identifier) to standard output or to
// FILE. This is how a package author makes a package's "index.xml".
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MD5Iterator.h"
#include "debug.h"
#include "drp.h"
#include "winnames.h"

namespace {

const char kUsage[] =
    "usage: neb-index DIR [-o FILE]\n"
    "Writes the content index of the package tree DIR to standard output,\n"
    "or to FILE (replaced only when the index is complete).\n";

struct FileId {
  dev_t dev;
  ino_t ino;
};

// The index writer, minus the index file itself: when the index is written
// into the tree it describes, listing it would record a half-written file.
class PackageIndexer : public MD5Iterator {
 public:
  PackageIndexer(FILE* out, std::vector<FileId> skip)
      : MD5Iterator(".", out), skip_(std::move(skip)) {}

  int file(const char* path) override {
    const char* slash = strrchr(path, '/');
    if (!listable(slash ? slash + 1 : path)) return 1;
    warnForWindows(path);
    struct stat st;
    if (!skip_.empty() && stat(path, &st) == 0) {
      for (const FileId& id : skip_)
        if (id.dev == st.st_dev && id.ino == st.st_ino) return 0;
    }
    errno = 0;
    if (MD5Iterator::file(path) == 0) return 0;
    fprintf(stderr, "neb-index: cannot read %s%s%s\n", path, errno ? ": " : "",
            errno ? strerror(errno) : "");
    return 1;
  }

  int directory(const char* path) override {
    if (!listable(path)) return 1;
    warnForWindows(path);
    return MD5Iterator::directory(path);
  }

 private:
  // The index quotes names with '"' and a reader ends a value at '"' or
  // '>', so such a name would be read back as another path.
  static bool listable(const char* name) {
    if (!strpbrk(name, "\">")) return true;
    fprintf(stderr, "neb-index: cannot list a name holding '\"' or '>': %s\n", name);
    return false;
  }

  // A Windows launcher refuses a whole index that holds a name its file
  // system would not store as it is (a device name, a trailing dot, ...):
  // the package is still indexed, for the other clients.
  static void warnForWindows(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (strcmp(name, ".") == 0) return;  // the tree itself
    std::string why = windowsNameProblem(name);
    if (why.empty()) return;
    if (strncmp(path, "./", 2) == 0) path += 2;
    fprintf(stderr, "neb-index: warning: Windows clients refuse this package: '%s' %s\n",
            printablePath(path).c_str(), why.c_str());
  }

  std::vector<FileId> skip_;
};

void addIdOf(const char* path, std::vector<FileId>* ids) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) ids->push_back({st.st_dev, st.st_ino});
}

int usageError(const char* why) {
  if (why) fprintf(stderr, "neb-index: %s\n", why);
  fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = nullptr;
  const char* outPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(a, "-o") == 0) {
      if (i + 1 >= argc) return usageError("-o needs a file name");
      if (outPath) return usageError("-o given twice");
      outPath = argv[++i];
    } else if (a[0] == '-' && a[1] != '\0') {
      return usageError((std::string("unknown option ") + a).c_str());
    } else if (dir) {
      return usageError("only one directory may be given");
    } else {
      dir = a;
    }
  }
  if (!dir) return usageError("no directory given");

  std::vector<FileId> skip;
  // A signed tree's signature covers the index, so it cannot be in it.
  addIdOf((std::string(dir) + "/index.sig").c_str(), &skip);
  FILE* out = stdout;
  std::string tmpPath;
  if (outPath) {
    addIdOf(outPath, &skip);
    // Write next to FILE and rename at the end, so FILE is replaced only by
    // a complete index.
    tmpPath = std::string(outPath) + ".tmp.XXXXXX";
    const int fd = mkstemp(&tmpPath[0]);
    if (fd < 0) {
      fprintf(stderr, "neb-index: cannot create %s: %s\n", tmpPath.c_str(), strerror(errno));
      return 1;
    }
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    out = fdopen(fd, "w");
    if (!out) {
      fprintf(stderr, "neb-index: cannot write %s: %s\n", tmpPath.c_str(), strerror(errno));
      close(fd);
      unlink(tmpPath.c_str());
      return 1;
    }
    addIdOf(tmpPath.c_str(), &skip);
  } else {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
      skip.push_back({st.st_dev, st.st_ino});
  }

  // The walk runs from inside DIR, so the paths in the index are relative.
  // The temporary file's path must be absolute before leaving the caller's
  // directory.
  char* cwd = getcwd(nullptr, 0);
  std::string origin = cwd ? cwd : ".";
  free(cwd);
  if (!tmpPath.empty() && tmpPath[0] != '/') tmpPath = origin + "/" + tmpPath;
  std::string finalPath = outPath ? (outPath[0] == '/' ? outPath : origin + "/" + outPath) : "";

  int rc;
  if (chdir(dir) != 0) {
    fprintf(stderr, "neb-index: cannot open directory %s: %s\n", dir, strerror(errno));
    rc = 1;
  } else {
    try {
      PackageIndexer indexer(out, skip);
      // Files are digested on every processor ahead of the walk, which
      // still writes the index in its own order, one entry at a time.
      std::unique_ptr<DigestPool> pool;
      const unsigned threads = DigestPool::usefulThreads();
      if (threads > 1) {
        pool.reset(new DigestPool(".", threads));
        indexer.usePool(pool.get());
      }
      rc = indexer.iterate();
    } catch (const NebError& e) {
      fprintf(stderr, "neb-index: %s\n", e.what());
      rc = 1;
    }
  }

  bool writeFailed = fflush(out) != 0 || ferror(out);
  if (outPath) {
    writeFailed = (fclose(out) != 0) || writeFailed;
    if (rc == 0 && !writeFailed && rename(tmpPath.c_str(), finalPath.c_str()) != 0) {
      fprintf(stderr, "neb-index: cannot write %s: %s\n", outPath, strerror(errno));
      rc = 1;
    }
    if (rc != 0 || writeFailed) unlink(tmpPath.c_str());
  }
  if (writeFailed) {
    fprintf(stderr, "neb-index: cannot write the index: %s\n", strerror(errno));
    return 1;
  }
  if (rc != 0) fprintf(stderr, "neb-index: the index of %s is incomplete\n", dir);
  return rc ? 1 : 0;
}
