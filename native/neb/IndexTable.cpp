// A compact table of the files of a content index (see IndexTable.h).
#include "IndexTable.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Document.h"
#include "Tag.h"
#include "debug.h"

namespace {

// Kept strings are packed into blocks of this size (1 MiB).
constexpr size_t kBlockSize = 1 << 20;

// StringHash's code: h * 17 + c over the signed characters, wrapping.
int stringHash(const char* s, size_t n) {
  // Unsigned arithmetic makes the overflow wrap in a defined way. The signed-char cast makes bytes
  // of 0x80 and above add negative amounts. For "ab": 97, then 97 * 17 + 98 = 1747.
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i)
    h = h * 17u + static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(s[i])));
  return static_cast<int>(h);
}

[[noreturn]] void outOfMemory() { throw NebError("allocation failure"); }

}  // namespace

size_t IndexTable::slotOf(int hash) const {
  // The mask assumes slots_ has a power-of-two size, which grow() keeps.
  return (static_cast<uint32_t>(hash) * 2654435761u) & (slots_.size() - 1);
}

const char* IndexTable::keep(const char* text, size_t n) {
  // A new block starts when the text and its NUL do not fit the current one; the unused rest of
  // that block is abandoned. A string longer than a block gets a block of its own, 2,000,001 bytes
  // for n = 2,000,000. Kept strings never move.
  if (n + 1 > blockSize_ - blockUsed_) {
    size_t size = n + 1 > kBlockSize ? n + 1 : kBlockSize;
    try {
      blocks_.emplace_back(new char[size]);
    } catch (const std::bad_alloc&) {
      outOfMemory();
    }
    blockUsed_ = 0;
    blockSize_ = size;
  }
  char* out = blocks_.back().get() + blockUsed_;
  memcpy(out, text, n);
  out[n] = '\0';
  blockUsed_ += n + 1;
  return out;
}

void IndexTable::grow() {
  std::vector<uint32_t> bigger;
  try {
    // The first call gives 64 slots and each later call doubles them. A slot holds an entry index
    // plus one, so 0 means empty.
    bigger.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  slots_.swap(bigger);
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = slotOf(entries_[i].hash);
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
}

const IndexTable::Entry* IndexTable::get(const char* path) const {
  // Before the first put there are no slots at all.
  if (slots_.empty()) return nullptr;
  const int hash = stringHash(path, strlen(path));
  for (size_t s = slotOf(hash); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    const Entry& e = entries_[slots_[s] - 1];
    // The hash is compared first, so most mismatches skip the strcmp.
    if (e.hash == hash && strcmp(e.path, path) == 0) return &e;
  }
  return nullptr;
}

void IndexTable::put(const std::string& path, const char* id, int size, const char* sha256) {
  // A path with an embedded NUL could not be found again through its C string, so it is not
  // stored.
  if (path.find('\0') != std::string::npos) return;  // cannot come from the parser
  if (const Entry* old = get(path.c_str())) {
    // Replaced in its place, as Hashtable::put does.
    Entry& e = entries_[old - entries_.data()];
    // The old strings stay in their block; a replacement only uses up more space.
    e.id = keep(id, strlen(id));
    // A null or empty digest is stored as the literal "", not copied into a block.
    e.sha256 = sha256 && *sha256 ? keep(sha256, strlen(sha256)) : "";
    e.size = size;
    return;
  }
  // Growth happens before the push so the slots stay at most half full. With 32 entries in 64
  // slots, adding a 33rd gives 66 > 64 and 128 slots.
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  Entry e{keep(path.data(), path.size()), keep(id, strlen(id)),
          sha256 && *sha256 ? keep(sha256, strlen(sha256)) : "", size,
          stringHash(path.data(), path.size())};
  try {
    // A reallocation here does not upset the slots, which hold indices rather than pointers.
    entries_.push_back(e);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  size_t s = slotOf(e.hash);
  while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
  // After the push, the size equals the new index plus one, the value a slot stores.
  slots_[s] = static_cast<uint32_t>(entries_.size());
}

void IndexTable::addFile(const Tag& file, const std::string& prefix) {
  const char* path = file.getValue("PATH");
  const char* size = file.getValue("SIZE");
  const char* id = file.getValue("ID");
  // A FILE element missing any of the three attributes is skipped.
  if (!path || !size || !id) return;
  // atoi turns a size that is not a number into 0.
  put(prefix + path, id, atoi(size), file.getValue("SHA256"));
}

void IndexTable::addChild(const Tag& child, std::string* prefix) {
  const char* name = child.getTagName();
  if (strcmp(name, "DIR") == 0) {
    const char* dirPath = child.getValue("PATH");
    if (!dirPath) return;
    *prefix = std::string(dirPath) + "/";
    for (int j = 0; j < child.getNumTags(); ++j) {
      const Tag* f = child.getTag(j);
      if (strcmp(f->getTagName(), "FILE") == 0) addFile(*f, *prefix);
    }
  } else if (strcmp(name, "FILE") == 0) {
    addFile(child, *prefix);
  }
}

void IndexTable::reserve(size_t n) {
  try {
    entries_.reserve(n);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
}

void IndexTable::addIndex(const Document* index) {
  const Tag* root = index->getSubTag("INDEX");
  if (!root) return;
  std::string prefix;
  for (int i = 0; i < root->getNumTags(); ++i) addChild(*root->getTag(i), &prefix);
}

void IndexTable::addIndexText(char* text, int length) {
  // Only the first INDEX element counts, as Document::getSubTag finds it.
  int first = -1;
  std::string prefix;
  Document::scan(text, length, [&](int top, const Tag& parent, const Tag* child) {
    if (strcmp(parent.getTagName(), "INDEX") != 0 || (first != -1 && first != top)) return;
    first = top;
    // The closing call for the INDEX element itself carries a null child and adds nothing.
    if (child) addChild(*child, &prefix);
  });
}

std::vector<const IndexTable::Entry*> IndexTable::ordered() const {
  std::vector<const Entry*> out;
  try {
    out.reserve(entries_.size());
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  // Entries are grouped by hash modulo 10, with each group in insertion order. This matches a
  // 10-bucket Hashtable's iteration, where a negative hash is likewise taken as unsigned.
  for (unsigned bucket = 0; bucket < 10; ++bucket)
    for (const Entry& e : entries_)
      if (static_cast<uint32_t>(e.hash) % 10u == bucket) out.push_back(&e);
  return out;
}
