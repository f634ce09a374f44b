// The files of a content index, for comparing the server's index with the
// saved one: relative path -> size, digest identifier and SHA-256, read by
// the rules of index2hashtable (a later FILE with the same path replaces the
// earlier one in its place). Iteration gives the order of the launcher's
// 10-bucket Hashtable of StringHash keys: by bucket (the path's StringHash
// code modulo 10), then by first insertion.
//
// The table keeps one small record per file and the texts in blocks of its
// own, about a tenth of what a Hashtable of StringHash and XEntry objects
// costs, so that indexes of a million files can be compared.
#ifndef NEB_INDEXTABLE_H
#define NEB_INDEXTABLE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Document;
class Tag;

class IndexTable {
 public:
  struct Entry {
    const char* path;
    const char* id;
    const char* sha256;  // "" when the index has none
    int size;
    int hash;  // StringHash code of path
  };

  IndexTable() = default;
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;

  // Room for n entries.
  void reserve(size_t n);
  // Adds every file of the index's first INDEX element.
  void addIndex(const Document* index);
  // Adds the files of the saved index text without building its tree: the
  // elements of the INDEX are parsed one at a time and dropped (the text is
  // changed in place as the parser does). Throws the parser's NebError on
  // malformed text.
  void addIndexText(char* text, int length);

  // The entry of path (NUL-terminated), or null.
  const Entry* get(const char* path) const;
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  // The entries in the order described above.
  std::vector<const Entry*> ordered() const;

 private:
  // The rules of index2hashtable, for one child of INDEX.
  void addChild(const Tag& child, std::string* prefix);
  void addFile(const Tag& file, const std::string& prefix);
  void put(const std::string& path, const char* id, int size, const char* sha256);
  const char* keep(const char* text, size_t n);
  size_t slotOf(int hash) const;
  void grow();

  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // entry index + 1; 0 is free
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t blockUsed_ = 0, blockSize_ = 0;
};

#endif  // NEB_INDEXTABLE_H
