// Fetching package documents and files from the server, reading local
// documents, and turning a content index into a table for comparison.
#ifndef NEB_DRP_H
#define NEB_DRP_H

#include <memory>
#include <string>

class Document;
class Hashtable;
class Progress;
class Reader;
class Tag;
class URL;
class XEntry;

// Reads a whole local file into a Document; null (after a FAILURE line) when
// the file is not a readable regular file. Parse errors are thrown.
Document* loadLocalXML(const char* path);
// A local file's bytes, mapped privately: they may be written to (the
// parser upper-cases names in place) without changing the file.
class LocalText {
 public:
  ~LocalText();
  LocalText(const LocalText&) = delete;
  LocalText& operator=(const LocalText&) = delete;
  char* data() { return data_; }
  const char* data() const { return data_; }
  int size() const { return size_; }

 private:
  friend std::unique_ptr<LocalText> readLocalText(const char* path);
  LocalText() = default;
  char* data_ = nullptr;
  int size_ = 0;
  bool mapped_ = false;
};

// The bytes of a local regular file; null (after a FAILURE line) when it
// cannot be read.
std::unique_ptr<LocalText> readLocalText(const char* path);
// Whether Document::save would write exactly `text` for doc (compared as it
// is written, without building the text).
bool savesAs(const Document* doc, const char* text, int size);

// Largest package document (index.osd, index.xml) accepted from a server,
// in bytes. An index lists about 100 bytes per file, so this allows for
// packages of several hundred thousand files.
constexpr int kMaxDocumentBytes = 64 << 20;

// Most files a content index may list: far above any real package. A larger
// index is refused, with a message, before its entries are compared.
constexpr int kMaxIndexEntries = 1500000;

// The number of files a content index lists (its FILE elements directly
// under INDEX or in a DIR), counting no further than limit + 1.
int countIndexEntries(const Document* index, int limit);

// Fetches a document (status 200 and a Content-Length of at most
// kMaxDocumentBytes are required; every content type is accepted). Throws
// NebError on every failure.
// With `raw`, the exact bytes received are kept there as well.
Document* loadRemoteXML(URL* url, Progress* progress, std::string* raw = nullptr);
// Fetches a small file of at most maxBytes (status 200 and a Content-Length
// required) into *out. Throws NebError on every failure.
void loadRemoteBytes(URL* url, int maxBytes, std::string* out);

// Reads exactly n bytes from fd: 0 on success, 1 when the input ends early
// or fails.
int readFully(int fd, char* buf, int n);
// Reads a whole body of n bytes through r, then closes it: 0 when exactly n
// bytes arrived, else 1.
// REQUIRES: n equals r->getContentLength() (else an assertion failure ends
// the process).
int readFullyCL(Reader* r, char* buf, int n);

// Fills table (StringHash of the relative path -> XEntry) from an index.
void index2hashtable(Document* index, Hashtable* table);
void oneFileTag(Tag* file, const char* prefix, Hashtable* table);
// Bytes to fetch: the sizes of remote entries that are new or differ.
int diffSize(Hashtable* remote, Hashtable* local);

// Whether two documents hold the same elements, attributes and text in the
// same order; top-level comments (which Document::save leaves out) do not
// count.
bool sameDocument(const Document* a, const Document* b);

// Whether a relative path from a content index stays inside the package
// directory: not empty, not absolute, no backslash or control character,
// no empty, "." or ".." component, and not the reserved staging directory
// or lock file (or below them).
bool isSafeRelativePath(const std::string& path);

// Whether text holds a control character (below 0x20, or 0x7f): such a
// name from the server could forge lines in update.log or nebprops.txt.
bool hasControlChars(const std::string& text);

// The path with control characters written as \xNN, so a
// refused path can be shown on one line.
std::string printablePath(const std::string& path);

// Fetches base/relPath into localPath. With `expect`, the body must have
// the entry's size and digest identifier (checked while it arrives), and
// with checkSha256 also its SHA-256.
// Throws NebError on every failure; localPath may then hold a partial file.
void getFile(const URL& base, const char* relPath, const char* localPath, Progress* progress,
             const XEntry* expect = nullptr, bool checkSha256 = false);

// The digest identifier ("urn:md5:" and 20 characters) of a file's bytes,
// as a content index writes it.
std::string md5Identifier(const unsigned char* data, unsigned int n);

// Name of the directory inside a package directory where an update
// collects its files before they are moved into place.
extern const char kStagingDirName[];
// Name of the file in a package directory that an update holds locked
// (flock) while it runs.
extern const char kLockFileName[];

#endif  // NEB_DRP_H
