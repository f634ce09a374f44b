// Bringing one package directory up to date (N::update) and saving the
// server's documents as the local ones (N::commit).
//
// New and changed files are first fetched into a staging directory inside
// the package directory, each checked against its index entry (size and
// digest) while it arrives. Only when every file has arrived whole are they
// moved into place, after a commit record naming every move has been
// written (commit_journal): a start after a kill finishes the moves before
// it looks at the package. On any failure before the moves the staging
// directory is removed, so the installed version stays exactly as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Document.h"
#include "IndexTable.h"
#include "N.h"
#include "Progress.h"
#include "Tag.h"
#include "XEntry.h"
#include "commit_journal.h"
#include "debug.h"
#include "drp.h"
#include "posix_io.h"
#include "sys_md.h"

namespace {

const char kUnit[] = "update";

[[noreturn]] void fail(const char* text) { throw NebError(text); }

// The update log; lines are written only when it could be opened.
class UpdateLog {
 public:
  UpdateLog() = default;
  ~UpdateLog() { close(); }
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  void open(const std::string& path) { f_ = fopen(path.c_str(), "w"); }
  bool isOpen() const { return f_ != nullptr; }
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!f_) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f_, fmt, ap);
    va_end(ap);
  }
  void close() {
    if (f_) fclose(f_);
    f_ = nullptr;
  }

 private:
  FILE* f_ = nullptr;
};

using commit_journal::removeTree;

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The text Document::save writes for doc.
std::string documentText(const Document* doc) {
  std::string text;
  try {
    doc->save(&text);
  } catch (const std::bad_alloc&) {
    fail(util_sprintf("cannot allocate memory at line %d of %s", __LINE__, kUnit));
  }
  return text;
}

// Fails with the message naming path, the document's place, after its text
// could not be written (or its file not even opened).
[[noreturn]] void documentFailure(const std::string& path, bool opened) {
  fail(util_sprintf(opened ? "cannot write local file %s\n" : "cannot open local file %s\n",
                    path.c_str()));
}

// Writes doc to tmp, in pieces as it is formed (the saved form of a large
// index is never whole in memory); messages name path, the document's place.
void writeDocument(const Document* doc, const std::string& tmp, const std::string& path) {
  posix_io::UniqueFd fd = posix_io::openFile(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd.valid()) documentFailure(path, false);
  bool written = true;
  auto drain = [&](std::string& out) {
    if (out.size() < (64u << 10)) return true;
    written = posix_io::writeAll(fd.get(), out.data(), out.size());
    out.clear();
    return written;
  };
  std::string piece;
  try {
    for (int i = 0; i < doc->getNumTags() && written; ++i) {
      const Tag* t = doc->getTag(i);
      if (strncmp(t->getTagName(), "!--", 3) == 0) continue;  // as Document::save
      if (t->save(&piece, 0, drain)) drain(piece);
    }
  } catch (const std::bad_alloc&) {
    written = false;
  }
  if (!written || !posix_io::writeAll(fd.get(), piece.data(), piece.size()) || fd.reset() != 0) {
    ::unlink(tmp.c_str());
    documentFailure(path, true);
  }
}

// Whether the file at path holds exactly data.
bool fileHolds(const std::string& path, const std::string& data) {
  posix_io::UniqueFd fd = posix_io::openFile(path.c_str(), O_RDONLY);
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) != data.size())
    return false;
  std::string bytes(data.size(), '\0');
  return posix_io::readAll(fd.get(), &bytes[0], bytes.size()) && bytes == data;
}

// Saves doc to path through a temporary file, so an interrupted save never
// leaves a half-written document.
void saveDocument(const Document* doc, const std::string& path) {
  bool opened = false;
  if (posix_io::replaceFile(path, documentText(doc), 0666, &opened) != 0)
    documentFailure(path, opened);
}

// A file of the update: where it comes from and where it goes.
struct Fetch {
  const XEntry* entry;
  std::string stagePath;
};

// Paths from the server must stay inside the package directory; all are
// checked before anything is fetched.
void checkIndexPaths(const std::vector<const IndexTable::Entry*>& remote, const std::string& url) {
  for (const IndexTable::Entry* r : remote)
    if (!isSafeRelativePath(r->path))
      fail(util_sprintf("refusing unsafe path in the index of %s: '%s'", url.c_str(),
                        printablePath(r->path).c_str()));
}

// Whether the saved entry l describes the same file as r (path, size and
// digest identifier).
bool sameFile(const IndexTable::Entry* l, const IndexTable::Entry* r) {
  return l && l->size == r->size && strcmp(l->id, r->id) == 0;
}

// The new and changed files of remote (those without an equal entry in
// local), in table order.
// With isSigned, every file to fetch must carry a SHA-256 in the index, and
// a file installed without one is fetched again so that it is checked.
void listChanges(const std::vector<const IndexTable::Entry*>& remote, const IndexTable& local,
                 const std::string& localDir, const std::string& staging, bool isSigned,
                 std::vector<std::unique_ptr<XEntry>>* entries, std::vector<Fetch>* fetches,
                 std::vector<commit_journal::Move>* moves) {
  for (const IndexTable::Entry* r : remote) {
    if (isSigned && strlen(r->sha256) != 64)
      fail(util_sprintf("signature check failed: the signed index has no SHA256 for '%s'",
                        printablePath(r->path).c_str()));
    const IndexTable::Entry* l = local.get(r->path);
    if (sameFile(l, r) && !(isSigned && l->sha256[0] == '\0')) {
      neb_trace("NO CHANGE remote file '%s'\n", r->path);
      continue;
    }
    if (neb_trace_enabled)
      neb_trace(l ? "UPDATE remote file '%s'\n" : "NEW remote file '%s'\n",
                (localDir + "/" + r->path).c_str());
    // What getFile checks the download against.
    entries->push_back(std::make_unique<XEntry>(r->path, r->id, r->size));
    if (r->sha256[0]) entries->back()->setSha256(r->sha256);
    fetches->push_back({entries->back().get(), staging + "/new/" + r->path});
    moves->push_back({r->path, false, false});
  }
}

// Every file is here and checked. Prepares every target (parent
// directories, no directory in a file's place) and notes which ones have a
// version to replace, so that the moves themselves cannot fail half-way for
// a reason seen in advance, and can be undone when one fails anyway.
void prepareTargets(const std::string& localDir, std::vector<commit_journal::Move>* moves) {
  std::string madeParent;  // files of one directory follow each other
  for (auto& m : *moves) {
    const std::string finalPath = localDir + "/" + m.rel;
    std::string parent = parentOf(finalPath);
    if (!parent.empty() && parent != madeParent) {
      if (sysMkdirs(parent.c_str(), 0777) != 0)
        fail(util_sprintf("getFile cannot make directory %s", parent.c_str()));
      madeParent = parent;
    }
    struct stat st;
    if (lstat(finalPath.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      fail(util_sprintf("cannot replace directory %s with a file", finalPath.c_str()));
    m.hadOld = true;
  }
}

// An exclusive flock on a file in the package directory, released when
// the object goes (or the process ends, however it ends).
class UpdateLock {
 public:
  // Waits at most `seconds` for the lock; false when it stayed taken.
  bool acquire(const std::string& path, int seconds) {
    do {
      // Never through a symbolic link: the lock file is created where the
      // package is, not wherever a link points.
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
      fail(util_sprintf("cannot open the update lock %s: %s", path.c_str(), strerror(errno)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR)
        fail(util_sprintf("cannot take the update lock %s: %s", path.c_str(), strerror(errno)));
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  UpdateLock() = default;
  ~UpdateLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  int fd_ = -1;
};

// Fetches every file into its staging path over at most `connections`
// connections at once, each file one request on a connection of its own,
// and writes the UPDATE_FILE lines. Lines and failure are those of fetching
// the files one after the other in list order: files 0..f are logged, where
// f is the first file in list order that failed, and f's failure is thrown.
void fetchFiles(const URL& base, const std::vector<Fetch>& files, int connections, bool checkSha256,
                Progress* progress, UpdateLog& log) {
  if (connections <= 1 || files.size() <= 1) {
    for (const Fetch& f : files) {
      log.line("UPDATE_FILE: %s\n", f.entry->getPath());
      getFile(base, f.entry->getPath(), f.stagePath.c_str(), progress, f.entry, checkSha256);
    }
    return;
  }
  std::vector<std::exception_ptr> failures(files.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  auto worker = [&] {
    for (;;) {
      // Files are taken in list order, so when one fails every file before
      // it has been taken and runs to its end.
      if (stop.load()) return;
      size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      try {
        getFile(base, files[i].entry->getPath(), files[i].stagePath.c_str(), progress,
                files[i].entry, checkSha256);
      } catch (...) {
        // Kept, and thrown on in this thread's stead once all have ended.
        failures[i] = std::current_exception();
        stop.store(true);
      }
    }
  };
  size_t n = std::min(files.size(), static_cast<size_t>(connections));
  std::vector<std::thread> pool;
  pool.reserve(n);
  for (size_t i = 0; i < n; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < files.size(); ++i) {
    log.line("UPDATE_FILE: %s\n", files[i].entry->getPath());
    if (failures[i]) std::rethrow_exception(failures[i]);
  }
}

}  // namespace

void N::updateAndCommit(int lockSeconds) {
  if (sysMkdirs(localDir.c_str(), 0777) != 0)
    fail(util_sprintf("getFile cannot make directory %s", localDir.c_str()));
  UpdateLock lock;
  if (!lock.acquire(localFile(kLockFileName), lockSeconds))
    fail(util_sprintf("another launcher is updating %s; gave up waiting after %d seconds",
                      localDir.c_str(), lockSeconds));
  // An update killed in its commit is finished first, so that what is
  // compared is one whole version. What another launcher committed while
  // this one waited is the version to compare with.
  commit_journal::recoverCommit(localDir, localFile(kStagingDirName));
  loadLocalOSD();
  loadLocalIndex();
  checkRollback();
  update();
  commit();
}

void N::finishInterruptedCommit(int lockSeconds) {
  const std::string staging = localFile(kStagingDirName);
  if (!commit_journal::hasCommitRecord(staging)) return;
  UpdateLock lock;
  // A launcher holding the lock finishes the commit itself.
  if (lock.acquire(localFile(kLockFileName), lockSeconds))
    commit_journal::recoverCommit(localDir, staging);
}

void N::writeLocalUpdateLog(bool updateWanted) {
  if (!recordUpdateLog) return;
  UpdateLog log;
  log.open(localFile("update.log"));
  if (!log.isOpen()) return;
  log.line("NEB_HOST: %s\n", base->getHost());
  log.line("NEB_PORT: %d\n", base->getPort());
  log.line("UPDATE_FILE_COUNT: 0\n");
  log.line("UPDATE_BYTE_COUNT: 0\n");
  if (updateWanted) {
    log.line("STATUS: %d\n", 1);
    log.line("FAILURE_REASON: java.net.ConnectException\n");
  } else {
    log.line("STATUS: %d\n", 2);
  }
}

void N::compareIndexes(IndexTable* remote, IndexTable* local) {
  if (!remoteIndex) fail(util_sprintf("ERROR: no remote XML loaded at %d of %s", __LINE__, kUnit));
  if (countIndexEntries(remoteIndex.get(), kMaxIndexEntries) > kMaxIndexEntries)
    fail(util_sprintf("the index of %s lists more than %d files; refusing it", url.c_str(),
                      kMaxIndexEntries));
  // An index identical to the saved one (the usual case) lists no new or
  // changed file: the tables stay empty, nothing is compared file by file
  // and the saved copy need not even be parsed.
  indexUnchanged = false;
  osdUnchanged = false;
  if (localIndexText)
    indexUnchanged = savesAs(remoteIndex.get(), localIndexText->data(), localIndexText->size());
  else if (localIndex)
    indexUnchanged = sameDocument(localIndex.get(), remoteIndex.get());
  if (!indexUnchanged) {
    // The saved index is only compared with: its entries are read without
    // building its tree.
    if (localIndexText) {
      local->addIndexText(localIndexText->data(), localIndexText->size());
      localIndexText.reset();  // compared: not needed any more
    } else if (localIndex) {
      local->addIndex(localIndex.get());
    }
    remote->reserve(static_cast<size_t>(countIndexEntries(remoteIndex.get(), kMaxIndexEntries)));
    remote->addIndex(remoteIndex.get());
  }
  long long total = 0;
  for (const IndexTable::Entry& r : remote->entries())
    if (!sameFile(local->get(r.path), &r)) total += r.size;
  downloadSize = total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
}

void N::showDownloadSize() {
  if (progress) {
    progress->reset();
    progress->setProgressLimit(downloadSize);
    if (!remoteOSD) neb_assertion_failure(__LINE__, kUnit);
    Tag* pkg = remoteOSD->getSubTag("SOFTPKG");
    const char* name = pkg ? pkg->getValue("NAME") : nullptr;
    if (name) progress->updateProgress(name, "analyzing package changes", 0);
  }
  if (neb_trace_enabled) {
    Tag* pkg = remoteOSD ? remoteOSD->getSubTag("SOFTPKG") : nullptr;
    const char* name = pkg ? pkg->getValue("NAME") : nullptr;
    neb_trace("download size for %s is %d\n", name ? name : "__unknown__", downloadSize);
  }
}

void N::writeStagedDocuments(const std::string& staging) {
  const std::string docs = staging + "/docs/";
  // Documents identical to the saved ones (the description and signature
  // of a run with nothing new) are left as they are: nothing to commit.
  osdUnchanged = remoteOSD && fileHolds(localFile("index.osd"), documentText(remoteOSD.get()));
  const bool sigUnchanged = signedUpdate && fileHolds(localFile("index.sig"), remoteSigBytes);
  if (indexUnchanged && (!remoteOSD || osdUnchanged) && (!signedUpdate || sigUnchanged)) return;
  if (sysMkdirs(docs.c_str(), 0777) != 0)
    fail(util_sprintf("getFile cannot make directory %s", docs.c_str()));
  if (!indexUnchanged) {
    writeDocument(remoteIndex.get(), docs + "index.xml", localFile("index.xml"));
    preparedIndex = true;
  }
  if (remoteOSD && !osdUnchanged) {
    writeDocument(remoteOSD.get(), docs + "index.osd", localFile("index.osd"));
    preparedOSD = true;
  }
  if (signedUpdate && !sigUnchanged) {
    // The verified signature stays beside the saved documents: its version
    // is what a later update must not go below.
    bool opened = false;
    if (posix_io::writeFile(docs + "index.sig", remoteSigBytes, 0666, &opened) != 0)
      documentFailure(localFile("index.sig"), opened);
    preparedSig = true;
  }
}

void N::update() {
  IndexTable remote, local;
  if (progress) progress->reset();
  compareIndexes(&remote, &local);
  const std::vector<const IndexTable::Entry*> remoteFiles = remote.ordered();
  showDownloadSize();

  UpdateLog log;
  if (recordUpdateLog) {
    sysMkdirs(localDir.c_str(), 0777);
    log.open(localFile("update.log"));
    log.line("NEB_HOST: %s\n", base->getHost());
    log.line("NEB_PORT: %d\n", base->getPort());
  }

  const std::string staging = localFile(kStagingDirName);
  try {
    checkIndexPaths(remoteFiles, url);
    // A commit record is finished (updateAndCommit) before anything is
    // compared; what else an interrupted run left is removed.
    if (commit_journal::hasCommitRecord(staging))
      fail(util_sprintf("an interrupted update of %s must be finished first", localDir.c_str()));
    removeTree(staging);
    std::vector<std::unique_ptr<XEntry>> entries;
    std::vector<Fetch> fetches;
    std::vector<commit_journal::Move> moves;
    listChanges(remoteFiles, local, localDir, staging, signedUpdate, &entries, &fetches, &moves);
    fetchFiles(*base, fetches, fetchConnections, signedUpdate, progress, log);
    prepareTargets(localDir, &moves);
    // The documents are written now and moved last, with the files, in one
    // recorded commit: no failure or kill can leave new files under the old
    // documents.
    writeStagedDocuments(staging);
    const std::pair<bool, const char*> documents[] = {
        {preparedSig, "index.sig"}, {preparedOSD, "index.osd"}, {preparedIndex, "index.xml"}};
    for (const auto& d : documents) {
      struct stat st;
      if (d.first) moves.push_back({d.second, true, lstat(localFile(d.second).c_str(), &st) == 0});
    }
    commit_journal::commitMoves(localDir, staging, moves);
    removeTree(staging);
    const int count = static_cast<int>(fetches.size());
    neb_trace("%d changes downloaded\n", count);

    log.line("STATUS: %d\n", 0);
    log.line("UPDATE_FILE_COUNT: %d\n", count);
    log.line("UPDATE_BYTE_COUNT: %d\n", downloadSize);
    log.close();
  } catch (const NebError& e) {
    std::string message = e.what();  // removeTree must not outlive the text
    // A commit that could not be undone keeps its record, for the next
    // start to finish.
    if (!commit_journal::hasCommitRecord(staging)) removeTree(staging);
    preparedIndex = preparedOSD = preparedSig = false;
    log.line("STATUS: %d\n", 1);
    log.line("FAILURE_REASON: java.net.ConnectException:%s\n", message.c_str());
    log.close();
    throw NebError(message);
  }
}

void N::commit() {
  // Documents that update() has already put into place are not saved again.
  if (remoteIndex) {
    // The saved copy already holds an identical index (the usual case of a
    // run with nothing to fetch): writing it again would change nothing.
    if (!preparedIndex && !indexUnchanged) saveDocument(remoteIndex.get(), localFile("index.xml"));
    localIndexText.reset();
    localIndex = std::move(remoteIndex);
    indexUnchanged = false;
  }
  if (remoteOSD) {
    if (!preparedOSD && !osdUnchanged) saveDocument(remoteOSD.get(), localFile("index.osd"));
    localOSD = std::move(remoteOSD);
  }
  preparedIndex = preparedOSD = preparedSig = false;
  osdUnchanged = false;
  remoteOSDBytes.clear();
  remoteIndexBytes.clear();
  remoteSigBytes.clear();
}
