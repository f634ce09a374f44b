// The chained hash table and its iterator.
#include "Hashtable.h"

#include <cstdio>
#include <cstdlib>

#include "debug.h"

Hashtable::Hashtable(int size)
    : table(nullptr), sz(size > 0 ? static_cast<unsigned int>(size) : 1u) {
  table = new Entry*[sz]();
  tails.assign(sz, nullptr);
  // The index starts at 16 slots and stays a power of two, because slotOf masks with size - 1.
  slots.assign(16, nullptr);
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

Hashtable::Entry* Hashtable::find(const Hashable* key, int hash) const {
  // Linear probing stops at the first empty slot; the index is kept at most half full, so one
  // always exists. Here the stored key judges equality, the reverse of put.
  for (size_t i = slotOf(hash);; i = (i + 1) & (slots.size() - 1)) {
    Entry* e = slots[i];
    if (!e) return nullptr;
    if (e->hash == hash && e->key->isEqual(*key)) return e;
  }
}

void Hashtable::indexAdd(Entry* e) {
  // The index doubles before it would pass half full. With 16 slots and 7 entries, 2 * 8 = 16
  // allows the insert; at 8 entries, 18 > 16 doubles it to 32.
  if (2 * (static_cast<size_t>(numEntries) + 1) > slots.size()) {
    std::vector<Entry*> old(slots.size() * 2, nullptr);
    old.swap(slots);
    for (Entry* o : old)
      if (o) indexAdd(o);
  }
  size_t i = slotOf(e->hash);
  while (slots[i]) i = (i + 1) & (slots.size() - 1);
  slots[i] = e;
}

void Hashtable::indexRemove(Entry* e) {
  size_t mask = slots.size() - 1;
  size_t i = slotOf(e->hash);
  while (slots[i] != e) i = (i + 1) & mask;
  slots[i] = nullptr;
  // Re-place the rest of the probe run so every entry stays reachable.
  for (size_t j = (i + 1) & mask; slots[j]; j = (j + 1) & mask) {
    Entry* moved = slots[j];
    slots[j] = nullptr;
    // Each later entry in the run is re-inserted from its home slot, which may land it back in the
    // freed slot.
    size_t k = slotOf(moved->hash);
    while (slots[k]) k = (k + 1) & mask;
    slots[k] = moved;
  }
}

Hashable* Hashtable::put(Hashable* key, Hashable* value) {
  const int hash = key->hashCode();
  const unsigned int b = bucketOf(hash);
  // The new key decides equality, as a walk of the chain would ask it.
  for (size_t i = slotOf(hash); slots[i]; i = (i + 1) & (slots.size() - 1)) {
    Entry* e = slots[i];
    if (e->hash == hash && key->isEqual(*e->key)) {
      Hashable* old = e->value;
      delete e->key;
      // The entry keeps its chain position, so iteration order is unchanged by a replacement.
      e->key = key;
      e->value = value;
      return old;
    }
  }
  Entry* e = new Entry;
  e->key = key;
  e->value = value;
  e->hash = hash;
  indexAdd(e);
  // Appending at the tail keeps each chain in first-insertion order without walking the chain.
  if (tails[b])
    tails[b]->next = e;
  else
    table[b] = e;
  tails[b] = e;
  ++numEntries;
  if (!table[b]) {
    fprintf(stderr, "ASSERT FAILURE AT %d of %s\n", __LINE__, "Hashtable");
    throw NebExit{1};
  }
  return nullptr;
}

Hashable* Hashtable::get(const Hashable* key) const {
  Entry* e = find(key, key->hashCode());
  return e ? e->value : nullptr;
}

Hashable* Hashtable::remove(const Hashable* key) {
  const int hash = key->hashCode();
  Entry* found = find(key, hash);
  if (!found) return nullptr;
  indexRemove(found);
  const unsigned int b = bucketOf(hash);
  Entry* prev = nullptr;
  // Chains are singly linked, so the predecessor is found by walking from the head. found is known
  // to be in this chain.
  for (Entry* e = table[b]; e != found; e = e->next) prev = e;
  (prev ? prev->next : table[b]) = found->next;
  // The tail moves back to the predecessor, or becomes null when the chain is now empty.
  if (tails[b] == found) tails[b] = prev;
  Hashable* value = found->value;
  delete found->key;
  delete found;
  --numEntries;
  return value;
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
