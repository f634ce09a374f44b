// The commit of an update: a record of its moves written before the first
// one, so that a start after a kill finishes what the killed run began (see
// commit_journal.h).
#include "commit_journal.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "debug.h"
#include "drp.h"
#include "posix_io.h"
#include "sys_md.h"

namespace commit_journal {
namespace {

const char kRecordName[] = "commit";
const char kRollbackName[] = "rollback";
const char kRecordHead[] = "neb-commit 1\n";
const char kRecordEnd[] = "end\n";

[[noreturn]] void fail(const char* text) { throw NebError(text); }

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;  // go on: remove as much as possible
}

bool isDocumentName(const std::string& name) {
  return name == "index.xml" || name == "index.osd" || name == "index.sig";
}

// Where one move takes its file from, puts it, and keeps what it replaced.
struct Places {
  std::string from, to, aside;
};

Places placesOf(const std::string& packageDir, const std::string& staging, const Move& m) {
  return {staging + (m.document ? "/docs/" : "/new/") + m.rel, packageDir + "/" + m.rel,
          staging + (m.document ? "/olddocs/" : "/old/") + m.rel};
}

std::string recordText(const std::vector<Move>& moves) {
  std::string text = kRecordHead;
  for (const Move& m : moves) {
    text += m.document ? "D " : "F ";
    text += m.hadOld ? "1 " : "0 ";
    text += m.rel;
    text += '\n';
  }
  return text + kRecordEnd;
}

// The moves of a record; false when it is not one this launcher wrote.
bool parseRecord(const std::string& text, std::vector<Move>* moves) {
  const size_t head = sizeof kRecordHead - 1, end = sizeof kRecordEnd - 1;
  if (text.size() < head + end || text.compare(0, head, kRecordHead) != 0 ||
      text.compare(text.size() - end, end, kRecordEnd) != 0)
    return false;
  size_t pos = head;
  while (pos < text.size() - end) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos || nl - pos < 5) return false;
    const char kind = text[pos], old = text[pos + 2];
    if ((kind != 'F' && kind != 'D') || text[pos + 1] != ' ' || (old != '0' && old != '1') ||
        text[pos + 3] != ' ')
      return false;
    Move m{text.substr(pos + 4, nl - pos - 4), kind == 'D', old == '1'};
    // Only paths an update may write: the record is read back from disk.
    if (!isSafeRelativePath(m.rel) || (m.document && !isDocumentName(m.rel))) return false;
    moves->push_back(std::move(m));
    pos = nl + 1;
  }
  return true;
}

// Moves m's new version into place; the version it replaces is kept aside
// when keepOld is set. 0, or the errno of the failed rename.
int moveForward(const Places& p, const Move& m, bool keepOld) {
  if (!exists(p.from)) return 0;  // moved already (a recovery going on)
  if (keepOld && m.hadOld) {
    std::string asideDir = parentOf(p.aside);
    if (sysMkdirs(asideDir.c_str(), 0777) != 0) return errno ? errno : EIO;
    if (int err = posix_io::renameFile(p.to, p.aside)) return err;
  } else {
    std::string parent = parentOf(p.to);
    if (!parent.empty() && sysMkdirs(parent.c_str(), 0777) != 0) return errno ? errno : EIO;
  }
  return posix_io::renameFile(p.from, p.to);
}

// Undoes m: the version kept aside goes back; a new file without an old
// version goes. Harmless for a move that was not made. 0, or the errno.
int moveBack(const Places& p, const Move& m) {
  if (exists(p.aside)) return posix_io::renameFile(p.aside, p.to);
  if (!m.hadOld && !exists(p.from) && ::unlink(p.to.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Undoes moves[0 .. last]; 0, or the errno of the first move that could
// not be undone.
int rollBack(const std::string& packageDir, const std::string& staging,
             const std::vector<Move>& moves, size_t last) {
  int firstErr = 0;
  for (size_t i = last + 1; i-- > 0;) {
    int err = moveBack(placesOf(packageDir, staging, moves[i]), moves[i]);
    if (err && !firstErr) firstErr = err;
  }
  return firstErr;
}

}  // namespace

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

bool hasCommitRecord(const std::string& staging) { return exists(staging + "/" + kRecordName); }

void commitMoves(const std::string& packageDir, const std::string& staging,
                 const std::vector<Move>& moves) {
  const std::string record = staging + "/" + kRecordName;
  // A single rename is all or nothing by itself.
  const bool recorded = moves.size() > 1;
  if (recorded) {
    if (int err = posix_io::replaceFileDurably(record, recordText(moves)))
      fail(util_sprintf("cannot write the commit record %s: %s", record.c_str(), strerror(err)));
  }
  for (size_t i = 0; i < moves.size(); ++i) {
    const Places p = placesOf(packageDir, staging, moves[i]);
    int err = moveForward(p, moves[i], true);
    if (err == 0) continue;
    // When the record cannot say that the commit is being undone, it
    // stays as it is: the next start then finishes the commit instead.
    if (!recorded ||
        posix_io::replaceFileDurably(staging + "/" + kRollbackName, std::string()) == 0) {
      if (rollBack(packageDir, staging, moves, i) == 0) ::unlink(record.c_str());
    }
    fail(util_sprintf("cannot move %s into place: %s", p.to.c_str(), strerror(err)));
  }
  if (recorded) ::unlink(record.c_str());
}

bool recoverCommit(const std::string& packageDir, const std::string& staging) {
  const std::string record = staging + "/" + kRecordName;
  std::string text;
  {
    posix_io::UniqueFd fd = posix_io::openFile(record.c_str(), O_RDONLY);
    if (!fd.valid()) {
      if (errno == ENOENT) return false;
      fail(util_sprintf("cannot read the commit record %s: %s", record.c_str(), strerror(errno)));
    }
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        fail(util_sprintf("cannot read the commit record %s: %s", record.c_str(), strerror(errno)));
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  std::vector<Move> moves;
  if (!parseRecord(text, &moves))
    fail(util_sprintf("the commit record %s is damaged", record.c_str()));
  if (moves.empty()) {
    // Nothing was to be moved.
  } else if (exists(staging + "/" + kRollbackName)) {
    neb_trace("undoing the interrupted update of %s\n", packageDir.c_str());
    if (int err = rollBack(packageDir, staging, moves, moves.size() - 1))
      fail(util_sprintf("cannot undo the interrupted update of %s: %s", packageDir.c_str(),
                        strerror(err)));
  } else {
    neb_trace("finishing the interrupted update of %s\n", packageDir.c_str());
    for (const Move& m : moves) {
      const Places p = placesOf(packageDir, staging, m);
      if (int err = moveForward(p, m, false))
        fail(
            util_sprintf("cannot finish the interrupted update of %s: cannot move %s into "
                         "place: %s",
                         packageDir.c_str(), p.to.c_str(), strerror(err)));
    }
  }
  ::unlink(record.c_str());
  removeTree(staging);
  return true;
}

}  // namespace commit_journal
