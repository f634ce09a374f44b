// The chained hash table and its iterator.
#include "Hashtable.h"

#include <cstdio>
#include <cstdlib>

Hashtable::Hashtable(int size)
    : table(nullptr), sz(size > 0 ? static_cast<unsigned int>(size) : 1u) {
  table = new Entry*[sz]();
}

Hashtable::~Hashtable() {
  for (unsigned int i = 0; i < sz; ++i) {
    Entry* e = table[i];
    while (e) {  // iterative, so a long chain cannot exhaust the stack
      Entry* next = e->next;
      delete e->key;
      delete e->value;
      delete e;
      e = next;
    }
  }
  delete[] table;
}

Hashable* Hashtable::put(Hashable* key, Hashable* value) {
  const int hash = key->hashCode();
  const unsigned int b = bucketOf(hash);
  Entry** link = &table[b];
  for (Entry* e = *link; e; e = e->next) {
    if (e->hash == hash && key->isEqual(*e->key)) {
      Hashable* old = e->value;
      delete e->key;
      e->key = key;
      e->value = value;
      return old;
    }
    link = &e->next;
  }
  Entry* e = new Entry;
  e->key = key;
  e->value = value;
  e->hash = hash;
  *link = e;
  ++numEntries;
  if (!table[b]) {
    fprintf(stderr, "ASSERT FAILURE AT %d of %s\n", __LINE__, "Hashtable");
    exit(1);
  }
  return nullptr;
}

Hashable* Hashtable::get(const Hashable* key) const {
  const int hash = key->hashCode();
  for (Entry* e = table[bucketOf(hash)]; e; e = e->next)
    if (e->hash == hash && e->key->isEqual(*key)) return e->value;
  return nullptr;
}

Hashable* Hashtable::remove(const Hashable* key) {
  const int hash = key->hashCode();
  for (Entry** link = &table[bucketOf(hash)]; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (e->hash == hash && e->key->isEqual(*key)) {
      *link = e->next;
      Hashable* value = e->value;
      delete e->key;
      delete e;
      --numEntries;
      return value;
    }
  }
  return nullptr;
}

HashtableIterator::HashtableIterator(Hashtable* table, int k) : t(table), keys(k) { reset(); }

void HashtableIterator::reset() {
  index = 0;
  current = t->table[0];
  settle();
}

// Moves from an exhausted bucket to the head of the next non-empty one.
void HashtableIterator::settle() {
  while (!current && index + 1 < t->sz) current = t->table[++index];
}

Hashable* HashtableIterator::next() {
  if (!current) return nullptr;
  Hashable* out = keys ? current->key : current->value;
  current = current->next;
  settle();
  return out;
}
