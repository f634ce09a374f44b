// The directory walk behind content indexes and runtime installs.
#include "FileIterator.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "debug.h"

namespace {

// Closes the directory on every path out of the scan.
struct DirCloser {
  DIR* d;
  ~DirCloser() {
    // Null is allowed, so a failed opendir needs no separate path out.
    if (d) closedir(d);
  }
};

}  // namespace

FileIterator::FileIterator(const char* r) : root(r) {}
FileIterator::~FileIterator() = default;

int FileIterator::file(const char*) { return 0; }
int FileIterator::directory(const char*) { return 0; }
int FileIterator::done() { return 0; }

int FileIterator::iterate() {
  // Clearing the list lets the same iterator be run more than once.
  onPath.clear();
  struct stat st;
  // Recording the root makes a link back to it count as a cycle. If stat fails here, nothing is
  // recorded and walk's opendir reports the problem.
  if (stat(root.c_str(), &st) == 0) onPath.push_back({st.st_dev, st.st_ino});
  // A stopped walk returns 1 without calling done().
  if (walk(root)) return 1;
  return done();
}

int FileIterator::walk(const std::string& dir) {
  struct Sub {
    std::string path;
    DirId id;
  };
  // Subdirectories are collected and walked only after this directory is closed, so open directory
  // handles do not pile up with depth.
  std::vector<Sub> subdirs;
  subdirs.reserve(10);
  bool stopped = false;
  {
    DirCloser d{opendir(dir.c_str())};
    if (!d.d) {
      neb_report_failure2("Cannot open directory:", dir.c_str(), __LINE__, "FileIterator");
      return 1;
    }
    while (struct dirent* e = readdir(d.d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string path = dir + "/" + e->d_name;
      struct stat st;
      // stat follows links, so a dangling link fails here and stops the walk.
      if (stat(path.c_str(), &st) != 0) {
        neb_report_failure2("stat failed:", path.c_str(), __LINE__, "FileIterator");
        stopped = true;
        break;
      }
      if (S_ISDIR(st.st_mode)) {
        subdirs.push_back({std::move(path), {st.st_dev, st.st_ino}});
      } else if (file(path.c_str()) != 0) {
        stopped = true;
        break;
      }
    }
  }

  // Subdirectories found before a stop are still walked.
  for (const Sub& s : subdirs) {
    bool cycle = false;
    // Only ancestors on the current path are checked. A directory reached through two links that
    // do not nest is walked twice.
    for (const DirId& a : onPath) cycle = cycle || (a.dev == s.id.dev && a.ino == s.id.ino);
    if (cycle) {
      tell_dbg("skipping directory cycle: %s\n", s.path.c_str());
      continue;
    }
    if (directory(s.path.c_str()) != 0) return 1;
    onPath.push_back(s.id);
    const int sub = walk(s.path);
    // Popping after the subtree means sibling directories are not mistaken for cycles.
    onPath.pop_back();
    if (sub) return 1;
  }
  return stopped ? 1 : 0;
}
