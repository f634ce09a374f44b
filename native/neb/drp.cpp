// Document and file transfer of the package update, and the index tables.
#include "drp.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Document.h"
#include "Hashtable.h"
#include "Progress.h"
#include "StringHash.h"
#include "Tag.h"
#include "URL.h"
#include "XEntry.h"
#include "debug.h"
#include "md5.h"
#include "posix_io.h"
#include "signature.h"
#include "sys_md.h"

// Defined here with external linkage so that other files can refuse or skip these reserved names.
// isSafeRelativePath rejects them as the first component of a path.
const char kStagingDirName[] = ".neb-staging";
const char kLockFileName[] = ".neb-update.lock";

namespace {

// Unit name passed to neb_report_failure and neb_assertion_failure, and written into error
// messages next to __LINE__.
const char kUnit[] = "drp";

// Body bytes are read in pieces of this size: each piece costs a read, a
// digest update and a write, so pieces are large.
constexpr int kPiece = 16384;

// Every failure in this file leaves through here as a NebError carrying the formatted text.
[[noreturn]] void fail(const char* text) { throw NebError(text); }

// Finishes the digest held by hasher and prefixes "urn:md5:". This is the form that getFile
// compares against XEntry::getMD5.
std::string identifierOf(md5& hasher) {
  md5Digest d;
  hasher.report(d);
  char text[MD5_ID_BUF];
  d.encode(0, 16, text);
  return std::string("urn:md5:") + text;
}

}  // namespace

std::string md5Identifier(const unsigned char* data, unsigned int n) {
  md5 h;
  h.update(data, n);
  return identifierOf(h);
}

// A negative n is treated as a failure (1) without reading anything.
int readFully(int fd, char* buf, int n) {
  return n >= 0 && posix_io::readAll(fd, buf, static_cast<size_t>(n)) ? 0 : 1;
}

// Reads until n bytes have arrived or read returns 0 or less. It closes r on both paths, so
// callers never close after calling it.
int readFullyCL(Reader* r, char* buf, int n) {
  if (n != r->getContentLength()) neb_assertion_failure(__LINE__, kUnit);
  int got = 0;
  for (;;) {
    int k = r->read(buf + got, n - got);
    if (k <= 0) break;
    got += k;
    if (got == n) break;  // the whole body: do not wait for the peer to close
  }
  r->close();
  return got == n ? 0 : 1;
}

// Frees data_ the way readLocalText obtained it: munmap for a mapping, delete[] for the heap
// buffer used when mapping is skipped or fails.
LocalText::~LocalText() {
  if (mapped_)
    munmap(data_, static_cast<size_t>(size_));
  else
    delete[] data_;
}

std::unique_ptr<LocalText> readLocalText(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    neb_report_failure("stat", __LINE__, kUnit);
    return nullptr;
  }
  posix_io::UniqueFd file = posix_io::openFile(path, O_RDONLY);
  if (!file.valid()) {
    neb_report_failure("open", __LINE__, kUnit);
    return nullptr;
  }
  // size_ is an int and the heap path allocates size + 1 bytes, so a file this large or larger is
  // refused before either path runs.
  if (st.st_size >= 0x7fffffff) {
    neb_report_failure("cannot allocate buffer", __LINE__, kUnit);
    return nullptr;
  }
  std::unique_ptr<LocalText> text(new LocalText);
  text->size_ = static_cast<int>(st.st_size);
  // Mapped, the file's pages come from the page cache without a copy.
  if (text->size_ > 0) {
    // A zero-length file skips mmap and takes the heap path, where readFully of 0 bytes succeeds.
    // If mapping fails, the same heap path is used.
    void* p = mmap(nullptr, static_cast<size_t>(text->size_), PROT_READ | PROT_WRITE, MAP_PRIVATE,
                   file.get(), 0);
    if (p != MAP_FAILED) {
      text->data_ = static_cast<char*>(p);
      text->mapped_ = true;
      return text;
    }
  }
  // Value-initialised with one extra byte, so the heap copy always ends in a zero byte after the
  // file's contents.
  text->data_ = new char[static_cast<size_t>(text->size_) + 1]();
  if (readFully(file.get(), text->data_, text->size_) != 0) {
    neb_report_failure("readFully", __LINE__, kUnit);
    return nullptr;
  }
  return text;
}

Document* loadLocalXML(const char* path) {
  std::unique_ptr<LocalText> text = readLocalText(path);
  if (!text) return nullptr;
  // The LocalText is freed when this function returns, after the Document constructor has consumed
  // its bytes.
  return new Document(text->data(), text->size());
}

bool savesAs(const Document* doc, const char* text, int size) {
  // Compared piece by piece as it is written: the saved form of a large
  // index is never whole in memory.
  size_t pos = 0;
  // A negative size is treated as empty text, so only a document that saves as nothing matches it.
  const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
  auto drain = [&](std::string& out) {
    // The test `total - pos` cannot underflow because pos never passes total. For example, with
    // total 10, pos 8 and a 3-byte piece, 3 > 2 makes the comparison false. Matched bytes are
    // consumed and the piece is cleared for reuse.
    if (out.size() > total - pos || memcmp(out.data(), text + pos, out.size()) != 0) return false;
    pos += out.size();
    out.clear();
    return true;
  };
  std::string piece;
  for (int i = 0; i < doc->getNumTags(); ++i) {
    const Tag* t = doc->getTag(i);
    if (strncmp(t->getTagName(), "!--", 3) == 0) continue;  // as Document::save
    // Tag::save is given drain to flush the piece as it grows, and drain runs once more for
    // whatever remains at the end.
    if (!t->save(&piece, 0, drain) || !drain(piece)) return false;
  }
  // A saved form that is a strict prefix of text is not a match.
  return pos == total;
}

Document* loadRemoteXML(URL* url, Progress* progress, std::string* raw) {
  std::string where = std::string("http://") + url->getHost() + ":" +
                      std::to_string(url->getPort()) + url->getFile();
  if (progress) progress->updateProgress("Connecting...", where.c_str(), 0);
  try {
    url->connect();
  } catch (const NebError& e) {
    // The connection is closed before every throw from here on, up to the body read, which
    // readFullyCL closes itself.
    url->close();
    // Over TLS the reason (a certificate that does not verify) matters.
    if (url->isTls())
      fail(util_sprintf("cannot connect to Brisel host/port %s/%d line %d of %s: %s",
                        url->getHost(), url->getPort(), __LINE__, kUnit, e.what()));
    fail(util_sprintf("cannot connect to Brisel host/port %s/%d line %d of %s", url->getHost(),
                      url->getPort(), __LINE__, kUnit));
  }
  if (progress) progress->updateProgress("Reading...", where.c_str(), 0);
  try {
    url->parseHeaders();
  } catch (const NebError&) {
    url->close();
    fail(util_sprintf("cannot parse HTTP headers host/port %s/%d line %d of %s", url->getHost(),
                      url->getPort(), __LINE__, kUnit));
  }
  if (url->getStatus() != 200) {
    url->close();
    fail(util_sprintf("Non-OK HTTP status: %d from host/port %s/%d at line %d of %s",
                      url->getStatus(), url->getHost(), url->getPort(), __LINE__, kUnit));
  }
  // Every content type is accepted: web servers send text/xml for these
  // documents, others send text/plain or nothing.
  int length = url->getContentLength();
  // A missing Content-Length is assumed to come back as a negative value, which is refused because
  // the whole body is allocated by its length.
  if (length < 0) {
    url->close();
    fail(util_sprintf("HTTP Content-Length needed for XML from host/port %s/%d line %d of %s",
                      url->getHost(), url->getPort(), __LINE__, kUnit));
  }
  // The whole body is held in memory: a length beyond any real package's
  // documents is refused before anything is allocated.
  if (length > kMaxDocumentBytes) {
    url->close();
    fail(util_sprintf("document too large from host/port %s/%d: %d bytes, at most %d allowed",
                      url->getHost(), url->getPort(), length, kMaxDocumentBytes));
  }
  // Not zeroed: the read fills every byte or the fetch fails.
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
  if (!text) {
    url->close();
    fail(util_sprintf("cannot allocate %d bytes at line %d of %s", length + 1, __LINE__, kUnit));
  }
  // Allocated length + 1 with a terminating zero after the body. The read fills bytes 0..length-1.
  text[length] = '\0';
  if (readFullyCL(url, text.get(), length) != 0)
    fail(util_sprintf("HTTP IO error from host/port %s/%d at line %d of %s", url->getHost(),
                      url->getPort(), __LINE__, kUnit));
  // The parser upper-cases names in place: the bytes are kept first.
  if (raw) raw->assign(text.get(), static_cast<size_t>(length));
  return new Document(text.get(), length);
}

// Like loadRemoteXML without progress updates or parsing. connect and parseHeaders failures share
// one message.
void loadRemoteBytes(URL* url, int maxBytes, std::string* out) {
  const std::string where = std::string("http://") + url->getHost() + ":" +
                            std::to_string(url->getPort()) + url->getFile();
  try {
    url->connect();
    url->parseHeaders();
  } catch (const NebError&) {
    url->close();
    fail(util_sprintf("cannot fetch %s", where.c_str()));
  }
  if (url->getStatus() != 200) {
    url->close();
    fail(util_sprintf("HTTP status %d for %s", url->getStatus(), where.c_str()));
  }
  int length = url->getContentLength();
  if (length < 0 || length > maxBytes) {
    url->close();
    fail(util_sprintf("%s: Content-Length missing or above %d bytes", where.c_str(), maxBytes));
  }
  // One extra byte keeps &body[0] valid even when length is 0. It is dropped again by the resize
  // after the read.
  std::string body(static_cast<size_t>(length) + 1, '\0');
  if (readFullyCL(url, &body[0], length) != 0)
    fail(util_sprintf("%s arrived incomplete", where.c_str()));
  body.resize(static_cast<size_t>(length));
  *out = std::move(body);
}

// A FILE without PATH, SIZE or ID is skipped silently. A non-numeric SIZE becomes 0 through atoi.
void oneFileTag(Tag* file, const char* prefix, Hashtable* table) {
  const char* path = file->getValue("PATH");
  const char* size = file->getValue("SIZE");
  const char* id = file->getValue("ID");
  if (!path || !size || !id) return;
  std::string full = std::string(prefix) + path;
  // nothrow allocation turns out-of-memory into a NebError instead of std::bad_alloc.
  std::unique_ptr<StringHash> key(new (std::nothrow) StringHash(full.c_str()));
  std::unique_ptr<XEntry> value(new (std::nothrow) XEntry(full.c_str(), id, atoi(size)));
  if (!key || !value) fail(util_sprintf("cannot allocate object at %d of %s", __LINE__, kUnit));
  // A missing SHA256 attribute is passed as null.
  value->setSha256(file->getValue("SHA256"));
  // The table takes ownership of both objects. The value returned by put, a previous entry for the
  // same path, is deleted, so a duplicate path keeps its last entry.
  delete table->put(key.release(), value.release());
}

void index2hashtable(Document* index, Hashtable* table) {
  Tag* root = index->getSubTag("INDEX");
  if (!root) return;
  std::string prefix;
  for (int i = 0; i < root->getNumTags(); ++i) {
    Tag* child = root->getTag(i);
    const char* name = child->getTagName();
    if (strcmp(name, "DIR") == 0) {
      const char* dirPath = child->getValue("PATH");
      if (!dirPath) continue;
      // prefix persists after the DIR ends. A FILE listed directly under INDEX after a DIR
      // therefore takes that DIR's path, and one before any DIR has no prefix.
      prefix = std::string(dirPath) + "/";
      for (int j = 0; j < child->getNumTags(); ++j) {
        Tag* f = child->getTag(j);
        if (strcmp(f->getTagName(), "FILE") == 0) oneFileTag(f, prefix.c_str(), table);
      }
    } else if (strcmp(name, "FILE") == 0) {
      oneFileTag(child, prefix.c_str(), table);
    }
  }
}

int countIndexEntries(const Document* index, int limit) {
  Tag* root = index->getSubTag("INDEX");
  if (!root) return 0;
  int n = 0;
  // The outer loop stops once n passes limit, so a caller only needs to test result > limit. For
  // example, with limit 2 and three top-level FILEs, it returns 3 after the third.
  for (int i = 0; i < root->getNumTags() && n <= limit; ++i) {
    Tag* child = root->getTag(i);
    if (strcmp(child->getTagName(), "FILE") == 0) {
      ++n;
    } else if (strcmp(child->getTagName(), "DIR") == 0) {
      for (int j = 0; j < child->getNumTags(); ++j)
        if (strcmp(child->getTag(j)->getTagName(), "FILE") == 0) ++n;
    }
  }
  return n;
}

int diffSize(Hashtable* remote, Hashtable* local) {
  long long total = 0;
  // Iterates the keys of remote, so entries present only in local add nothing.
  HashtableIterator it(remote, 1);
  for (Hashable* key; (key = it.next()) != nullptr;) {
    Hashable* r = remote->get(key);
    if (!r) neb_assertion_failure(__LINE__, kUnit);
    Hashable* l = local->get(key);
    // Sizes are summed for entries missing locally or whose XEntry::isEqual differs. Two changed
    // 2000000000-byte files sum to 4e9, which is clamped to 2147483647.
    if (!l || !l->isEqual(*r)) total += static_cast<XEntry*>(r)->getSize();
  }
  return total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
}

namespace {

// Two null texts are equal, and a null text never equals a non-null one.
bool sameText(const char* a, const char* b) { return (a && b) ? strcmp(a, b) == 0 : a == b; }

bool sameTag(const Tag* a, const Tag* b) {
  if (strcmp(a->getTagName(), b->getTagName()) != 0 || !sameText(a->getText(), b->getText()) ||
      a->getNumValues() != b->getNumValues() || a->getNumTags() != b->getNumTags())
    return false;
  // Attributes are compared by position, so the same attributes in another order make the tags
  // differ.
  for (int i = 0; i < a->getNumValues(); ++i)
    if (strcmp(a->getValueName(i), b->getValueName(i)) != 0 ||
        strcmp(a->getValue(i), b->getValue(i)) != 0)
      return false;
  for (int i = 0; i < a->getNumTags(); ++i)
    if (!sameTag(a->getTag(i), b->getTag(i))) return false;
  return true;
}

}  // namespace

bool sameDocument(const Document* a, const Document* b) {
  // Top-level comments are not saved, so they do not count.
  auto isComment = [](const Tag* t) { return strncmp(t->getTagName(), "!--", 3) == 0; };
  // i and j advance independently because comments may sit at different positions in the two
  // documents.
  int i = 0, j = 0;
  for (;;) {
    while (i < a->getNumTags() && isComment(a->getTag(i))) ++i;
    while (j < b->getNumTags() && isComment(b->getTag(j))) ++j;
    // The documents match only when both run out of non-comment tags together.
    if (i == a->getNumTags() || j == b->getNumTags())
      return i == a->getNumTags() && j == b->getNumTags();
    if (!sameTag(a->getTag(i++), b->getTag(j++))) return false;
  }
}

namespace {
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

bool hasControlChars(const std::string& text) {
  for (unsigned char c : text)
    if (isControl(c)) return true;
  return false;
}

bool isSafeRelativePath(const std::string& path) {
  // A backslash is refused outright, so a path written with Windows separators cannot slip past
  // the '/' split below.
  if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
  // Control characters could forge lines in update.log or in messages.
  if (hasControlChars(path)) return false;
  size_t start = 0;
  bool first = true;
  for (;;) {
    size_t end = path.find('/', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The path is split on '/'. "a//b", a trailing "dir/" and any "." or ".." component each
    // produce a refused part.
    if (part.empty() || part == "." || part == "..") return false;
    // Only the first component is checked, so "sub/.neb-staging" is allowed. Names deeper down do
    // not clash with the package's own staging directory or lock file.
    if (first && (part == kStagingDirName || part == kLockFileName)) return false;
    first = false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string printablePath(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    // A newline byte 0x0a, for example, becomes the four characters \x0a. Every other byte is
    // copied unchanged.
    if (isControl(c))
      out += util_sprintf("\\x%02x", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

void getFile(const URL& base, const char* relPath, const char* localPath, Progress* progress,
             const XEntry* expect, bool checkSha256) {
  if (progress) progress->updateProgress(nullptr, relPath, 0);
  std::string dir(localPath);
  size_t slash = dir.rfind('/');
  // slash > 0 skips a path whose only '/' is the first character, since the root needs no
  // creating.
  if (slash != std::string::npos && slash > 0) {
    dir.resize(slash);
    if (sysMkdirs(dir.c_str(), 0777) != 0)
      fail(util_sprintf("getFile cannot make directory %s", dir.c_str()));
  }
  // The output file is created and truncated before any connection. A later failure therefore
  // leaves an empty or partial file at localPath.
  posix_io::UniqueFd out = posix_io::openFile(localPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!out.valid()) fail(util_sprintf("getFile() cannot open file %s", localPath));

  URL u(base, relPath);
  neb_trace("http://%s:%d%s --> %s:\n", u.getHost(), u.getPort(), u.getFile(), localPath);
  try {
    u.connect();
  } catch (const NebError& e) {
    if (u.isTls())
      fail(util_sprintf("getFile() connect failure to URL https://%s:%d/%s: %s", u.getHost(),
                        u.getPort(), u.getFile(), e.what()));
    fail(util_sprintf("getFile() connect failure to URL http://%s:%d/%s", u.getHost(), u.getPort(),
                      u.getFile()));
  }
  try {
    u.parseHeaders();
  } catch (const NebError&) {
    fail(util_sprintf("getFile() HTTP header failure URL http://%s:%d/%s", u.getHost(), u.getPort(),
                      u.getFile()));
  }
  if (u.getStatus() != 200)
    fail(util_sprintf("getFile() HTTP status failure (%d) to http://%s:%d/%s", u.getStatus(),
                      u.getHost(), u.getPort(), u.getFile()));
  int length = u.getContentLength();
  if (length == -1)
    fail(util_sprintf(
        "getFile() error: HTTP Content-Length needed from URL http://%s:%d/%s line %d of %s",
        u.getHost(), u.getPort(), u.getFile(), __LINE__, kUnit));
  // The size is checked against the index before any body byte is read, so an oversized reply is
  // refused before anything is written.
  if (expect && length != expect->getSize())
    fail(
        util_sprintf("getFile() size mismatch for %s: the index says %d bytes, the server sends %d",
                     relPath, expect->getSize(), length));

  // Hash while the bytes arrive: over loopback the digest, not the network,
  // is the slower side, so hashing afterwards would double the time.
  md5 hasher;
  std::unique_ptr<signature::Sha256> sha;
  // SHA-256 is only computed when there is an entry to compare with. The MD5 digest is likewise
  // updated only with expect.
  if (expect && checkSha256) sha.reset(new signature::Sha256());
  char piece[kPiece];
  int received = 0;
  int last = 0;
  while (received < length || length < 0) {
    int want = kPiece;
    // The last read asks only for the bytes still due, so it never consumes past the declared
    // length.
    if (length >= 0 && length - received < want) want = length - received;
    last = u.read(piece, want);
    if (last <= 0) break;
    if (progress) progress->updateProgress(nullptr, relPath, last);
    if (expect) hasher.update(reinterpret_cast<unsigned char*>(piece), static_cast<unsigned>(last));
    if (sha) sha->update(piece, static_cast<size_t>(last));
    if (!posix_io::writeAll(out.get(), piece, static_cast<size_t>(last))) {
      u.close();
      fail(util_sprintf("getFile() cannot write file %s", localPath));
    }
    received += last;
  }
  u.close();
  // Closing can report a write error that was deferred until the descriptor was released, so its
  // result is checked before success.
  if (out.reset() != 0) fail(util_sprintf("getFile() cannot write file %s", localPath));
  // Both an error from read (last < 0) and a body that ended early or ran long fail after the file
  // has been closed.
  if (last < 0 || received != length)
    fail(util_sprintf(
        "network read failure, GetFile(): read only %d of expected %d from URL http://%s:%d/%s",
        received, length, u.getHost(), u.getPort(), u.getFile()));
  if (expect) {
    // The digest identifier is compared only after the full length has been confirmed, so a short
    // body never reaches this check.
    std::string id = identifierOf(hasher);
    if (id != expect->getMD5())
      fail(util_sprintf("getFile() digest mismatch for %s: the index says %s, the download is %s",
                        relPath, expect->getMD5(), id.c_str()));
    if (sha) {
      std::string hex = sha->hex();
      if (hex != expect->getSha256())
        fail(util_sprintf(
            "getFile() SHA-256 mismatch for %s: the signed index says %s, the download is %s",
            relPath, expect->getSha256().c_str(), hex.c_str()));
    }
  }
}
