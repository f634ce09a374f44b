// A chained hash table with a fixed number of buckets that owns its keys and
// values, and an iterator over it. Iteration visits the buckets in order and
// each bucket's entries in the order their keys were first stored.
// Single-threaded use only.
#ifndef NEB_HASHTABLE_H
#define NEB_HASHTABLE_H

#include <cstddef>
#include <vector>

#include "Hashable.h"

class Hashtable {
 public:
  // `size` buckets (at least one); the launcher uses 10.
  explicit Hashtable(int size);
  // Destroys every key and value still stored.
  ~Hashtable();
  Hashtable(const Hashtable&) = delete;
  Hashtable& operator=(const Hashtable&) = delete;

  // Stores key -> value and takes ownership of both. When an equal key is
  // already stored, its entry keeps its place, the old key is destroyed and
  // the old value is returned (the caller owns it); otherwise returns NULL.
  Hashable* put(Hashable* key, Hashable* value);
  // The value bound to a key equal to key, or NULL. The table keeps it.
  Hashable* get(const Hashable* key) const;
  // Unbinds key: destroys the stored key and returns the value (the caller
  // owns it), or NULL when absent.
  Hashable* remove(const Hashable* key);

  int size() const { return numEntries; }
  unsigned int buckets() const { return sz; }

 private:
  friend class HashtableIterator;
  struct Entry {
    Entry* next = nullptr;
    Hashable* key = nullptr;
    Hashable* value = nullptr;
    int hash = 0;
  };
  unsigned int bucketOf(int hash) const { return static_cast<unsigned int>(hash) % sz; }

  // The entry of a key equal to key, or NULL.
  Entry* find(const Hashable* key, int hash) const;
  // The lookup index: open addressing over the entries by hash code.
  std::size_t slotOf(int hash) const {
    return (static_cast<unsigned int>(hash) * 2654435761u) & (slots.size() - 1);
  }
  void indexAdd(Entry* e);
  void indexRemove(Entry* e);

  Entry** table;
  unsigned int sz;
  int numEntries = 0;
  // Entries by hash code, so that a look-up does not walk a chain: the
  // launcher's tables have 10 buckets and a content index may list tens of
  // thousands of files. The chains still fix the iteration order.
  std::vector<Entry*> slots;  // power-of-two size, at most half full
  std::vector<Entry*> tails;  // last entry of each chain, NULL when empty
};

class HashtableIterator {
 public:
  // Walks t (not owned; must outlive the iterator and not change during the
  // walk), returning keys when keys is non-zero, else values.
  HashtableIterator(Hashtable* t, int keys);
  // Back to the first entry of the first non-empty bucket.
  void reset();
  // The current key (or value), moving on; NULL when the walk is over.
  Hashable* next();

 private:
  void settle();
  Hashtable* t;
  Hashtable::Entry* current = nullptr;
  unsigned int index = 0;
  int keys;
};

#endif  // NEB_HASHTABLE_H
