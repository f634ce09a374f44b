// Content index writing: digest every file of a tree and list it.
#include "MD5Iterator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "debug.h"

MD5Iterator::MD5Iterator(const char* root, FILE* o)
    : FileIterator(root), out(o), buf(new unsigned char[kBufSize]) {
  fputs("<!-- Tarnwick DRP Index -->\n<INDEX>\n", out);
}

MD5Iterator::MD5Iterator(const char* root)
    : FileIterator(root), out(stdout), buf(new unsigned char[kBufSize]) {}

int MD5Iterator::digestInto(const char* path, md5* hasher, md5Digest* digest, unsigned char* buf,
                            int* size, char* id) {
  hasher->init();
  digest->clear();
  // Non-blocking, so a named pipe without a writer reads as empty instead
  // of hanging the walk; regular files are not affected.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 1;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  long long total = 0;
  int rc = 0;
  for (;;) {
    ssize_t got = ::read(fd, buf, kBufSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      rc = 1;
      break;
    }
    if (got == 0) break;
    hasher->update(buf, static_cast<unsigned int>(got));
    total += got;
    if (total > INT_MAX) {
      rc = 2;
      break;
    }
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  if (rc != 0) {
    hasher->init();
    return rc;
  }
  hasher->report(*digest);
  digest->encode(0, 16, id);
  *size = static_cast<int>(total);
  return 0;
}

int MD5Iterator::digestFile(const char* path, int* size, char* id) {
  if (pool != nullptr && pool->take(path, size, id)) return 0;
  const int rc = digestInto(path, &hasher, &digest, buf.get(), size, id);
  if (rc == 2) neb_report_failure2("File too large for the index:", path, __LINE__, "MD5Iterator");
  return rc == 0 ? 0 : 1;
}

int MD5Iterator::file(const char* path) {
  int size = 0;
  char id[MD5_ID_BUF];
  if (digestFile(path, &size, id) != 0) return 1;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  fprintf(out, "<FILE PATH=\"%s\" SIZE=\"%d\" ID=\"urn:md5:%s\"/>\n", name, size, id);
  return 0;
}

int MD5Iterator::directory(const char* path) {
  if (diropen) fputs("</DIR>\n", out);
  if (path[0] == '/')
    path += 1;
  else if (path[0] == '.' && path[1] == '/')
    path += 2;
  fprintf(out, "<DIR PATH=\"%s\">\n", path);
  diropen = 1;
  return 0;
}

int MD5Iterator::done() {
  if (diropen) fputs("</DIR>\n", out);
  diropen = 0;
  fputs("</INDEX>\n", out);
  return 0;
}

DigestPool::DigestPool(const char* root, unsigned threads) {
  std::vector<std::pair<dev_t, ino_t>> onPath;
  struct stat st;
  if (stat(root, &st) == 0) onPath.emplace_back(st.st_dev, st.st_ino);
  list(root, &onPath);
  byPath_.reserve(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) byPath_.emplace(jobs_[i].path, i);
  if (jobs_.empty()) return;
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
}

DigestPool::~DigestPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  for (std::thread& t : threads_) t.join();
}

unsigned DigestPool::usefulThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The same order as FileIterator::walk: a directory's other entries as
// readdir gives them, then its subdirectories depth first; directories
// already on the path (link cycles) are not entered. Failures just end the
// listing of that directory: the walk will meet and report them.
void DigestPool::list(const std::string& dir, std::vector<std::pair<dev_t, ino_t>>* onPath) {
  std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> subdirs;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) break;
    if (S_ISDIR(st.st_mode)) {
      subdirs.emplace_back(std::move(path), std::make_pair(st.st_dev, st.st_ino));
    } else if (S_ISREG(st.st_mode) && st.st_size <= INT_MAX) {
      // Only regular files: reading a pipe or a device here would take
      // data the walk is meant to see.
      Job job;
      job.path = std::move(path);
      jobs_.push_back(std::move(job));
    }
  }
  closedir(d);
  for (auto& s : subdirs) {
    bool cycle = false;
    for (const auto& a : *onPath) cycle = cycle || a == s.second;
    if (cycle) continue;
    onPath->push_back(s.second);
    list(s.first, onPath);
    onPath->pop_back();
  }
}

void DigestPool::work() {
  md5 hasher;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[MD5Iterator::kBufSize]);
  for (;;) {
    size_t i;
    {
      std::lock_guard<std::mutex> lock(mu_);
      while (next_ < jobs_.size() && jobs_[next_].state != State::kQueued) ++next_;
      if (stopping_ || next_ == jobs_.size()) return;
      i = next_++;
      jobs_[i].state = State::kRunning;
    }
    run(i, &hasher, buf.get());
  }
}

void DigestPool::run(size_t i, md5* hasher, unsigned char* buf) {
  md5Digest digest;
  int size = 0;
  char id[MD5_ID_BUF];
  // The path is not changed while the job runs: only its state is shared.
  const bool ok =
      MD5Iterator::digestInto(jobs_[i].path.c_str(), hasher, &digest, buf, &size, id) == 0;
  std::lock_guard<std::mutex> lock(mu_);
  Job& job = jobs_[i];
  job.state = ok ? State::kDone : State::kFailed;
  job.size = size;
  memcpy(job.id, id, sizeof id);
  finished_.notify_all();
}

bool DigestPool::take(const std::string& path, int* size, char* id) {
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return false;
  const size_t i = it->second;
  std::unique_lock<std::mutex> lock(mu_);
  if (jobs_[i].state == State::kQueued) {
    // No thread has reached it: digest it here rather than wait.
    jobs_[i].state = State::kRunning;
    lock.unlock();
    if (!ownHasher_) {
      ownHasher_.reset(new md5());
      ownBuf_.reset(new unsigned char[MD5Iterator::kBufSize]);
    }
    run(i, ownHasher_.get(), ownBuf_.get());
    lock.lock();
  }
  finished_.wait(lock, [&] { return jobs_[i].state != State::kRunning; });
  Job& job = jobs_[i];
  const bool ok = job.state == State::kDone;
  job.state = State::kTaken;
  if (ok) {
    *size = job.size;
    memcpy(id, job.id, MD5_ID_BUF);
  }
  return ok;
}
