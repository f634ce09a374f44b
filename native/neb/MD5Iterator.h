// Writes the content index of a directory tree: one FILE element per file
// with its name, size and digest identifier, one DIR element per directory.
#ifndef NEB_MD5ITERATOR_H
#define NEB_MD5ITERATOR_H

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "FileIterator.h"
#include "md5.h"

// Digests the regular files of a tree on several threads, ahead of an
// MD5Iterator that walks the same tree and takes the results in its own
// order. It is only a hint: a file it has no good digest for is digested by
// the walk itself, which then reports failures exactly as it would alone.
// Nothing is printed from the pool's threads. take() is called from one
// thread at a time.
class DigestPool {
 public:
  // Lists the tree below root the way FileIterator walks it (entries that
  // are not regular files, or too large for the index, are left to the
  // walk) and starts `threads` threads digesting in that order.
  DigestPool(const char* root, unsigned threads);
  // Stops the threads after the files they are digesting.
  ~DigestPool();
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  // The digest of the file at path (spelled as the walk spells it). True
  // with *size and id set when it was digested without failure; waits while
  // a thread digests it, and digests it here when no thread has started it
  // yet. False when the pool does not know the path or the digest failed.
  // REQUIRES: id holds MD5_ID_BUF characters.
  bool take(const std::string& path, int* size, char* id);

  // The number of threads worth using here: the processors this process may
  // run on.
  static unsigned usefulThreads();

 private:
  enum class State { kQueued, kRunning, kDone, kFailed, kTaken };
  struct Job {
    std::string path;
    State state = State::kQueued;
    int size = 0;
    char id[MD5_ID_BUF] = {};
  };

  void list(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>* onPath);
  void work();
  // Digests job i (claimed by the caller) and publishes the result.
  void run(size_t i, md5* hasher, unsigned char* buf);

  std::vector<Job> jobs_;
  std::unordered_map<std::string, size_t> byPath_;
  std::mutex mu_;
  std::condition_variable finished_;
  size_t next_ = 0;  // first job no thread has looked at yet
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  // For the files take() digests itself.
  std::unique_ptr<md5> ownHasher_;
  std::unique_ptr<unsigned char[]> ownBuf_;
};

class MD5Iterator : public FileIterator {
 public:
  // Writes the index header to out (not owned). The root is normally ".",
  // so that DIR paths come out relative to it.
  MD5Iterator(const char* root, FILE* out);
  // Writes to standard output, without the header.
  explicit MD5Iterator(const char* root);

  // Digests the file and writes its FILE element. Returns 1 (stopping the
  // walk, no element written) when it cannot be opened or read, or when it
  // is 2 GiB or larger, which the index's SIZE cannot express.
  int file(const char* path) override;
  // Closes the open DIR element, if any, and opens one for path.
  int directory(const char* path) override;
  // Closes the open DIR element, if any, and the index.
  int done() override;

  // Digests the file at path; on success sets *size and writes the
  // identifier text (without "urn:md5:") into id. Returns 0 on success, 1
  // when the file cannot be opened or read or is too large for the index.
  // REQUIRES: id holds MD5_ID_BUF characters.
  int digestFile(const char* path, int* size, char* id);

  // Takes digests from `pool` (not owned; must outlive the walk) where it
  // has them. The index is the same with or without a pool.
  void usePool(DigestPool* pool) { this->pool = pool; }

  // Reads the file at path through `hasher` into `id` and *size, using buf
  // (kBufSize bytes). 0 on success; 1 when it cannot be opened or read
  // (errno tells why), 2 when it is too large for the index. Reports nothing.
  static int digestInto(const char* path, md5* hasher, md5Digest* digest, unsigned char* buf,
                        int* size, char* id);
  static constexpr size_t kBufSize = 256 * 1024;

 private:
  md5 hasher;
  md5Digest digest;
  int diropen = 0;
  FILE* out;
  std::unique_ptr<unsigned char[]> buf;
  DigestPool* pool = nullptr;
};

#endif  // NEB_MD5ITERATOR_H
