// A recursive walk over a directory tree that reports every file and every
// directory below a root to overridable callbacks. Each directory's plain
// entries come before its subdirectories, which are walked depth first.
#ifndef NEB_FILEITERATOR_H
#define NEB_FILEITERATOR_H

#include <sys/types.h>

#include <string>
#include <vector>

class FileIterator {
 public:
  explicit FileIterator(const char* root);
  virtual ~FileIterator();
  FileIterator(const FileIterator&) = delete;
  FileIterator& operator=(const FileIterator&) = delete;

  // Called for every entry below the root that is not a directory (symbolic
  // links followed); a non-zero result stops the walk.
  virtual int file(const char* path);
  // Called for every directory below the root, before its contents; a
  // non-zero result stops the walk.
  virtual int directory(const char* path);
  // Called once when the walk ran to its end; its result is the walk's.
  virtual int done();

  // Walks the tree; returns 1 when the walk was stopped (by a callback or a
  // directory that cannot be opened or an entry whose status cannot be
  // read), else the result of done(). A directory that is already being
  // walked further up (reached again through a symbolic link) is skipped,
  // with a note on standard error, so a link cycle cannot recurse forever.
  int iterate();

  const char* getRoot() const { return root.c_str(); }

 private:
  struct DirId {
    dev_t dev;
    ino_t ino;
  };
  int walk(const std::string& dir);

  std::string root;
  std::vector<DirId> onPath;  // directories being walked, root first
};

#endif  // NEB_FILEITERATOR_H
