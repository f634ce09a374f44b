// String keys for the hash table.
#include "StringHash.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

StringHash::StringHash(const char* s) : str(strdup(s)), len(0) {
  if (!str) throw std::bad_alloc();
  len = static_cast<int>(strlen(str));
}

StringHash::~StringHash() { free(str); }

int StringHash::hashOf(const char* s, int seed) {
  // A key's bucket, and so the order in which a table's entries are visited,
  // follows from this exact value: 32-bit two's-complement wrap-around (done
  // in unsigned arithmetic, where overflow is defined), with each character
  // taken as a signed 8-bit value.
  uint32_t h = static_cast<uint32_t>(seed);
  for (; *s; ++s)
    h = h * 17u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
  return static_cast<int>(static_cast<int32_t>(h));
}

int StringHash::hashCode() const { return hashOf(str, 0); }

int StringHash::isEqual(const Hashable& other) const {
  if (other.classID() != CLASS_ID) return 0;
  const auto* o = dynamic_cast<const StringHash*>(&other);
  // Another class may share the ID (the package class does); compare texts.
  const char* otext = o ? o->str : static_cast<const char*>(other);
  const int olen = o ? o->len : static_cast<int>(strlen(otext));
  return olen == len && memcmp(otext, str, len) == 0;
}
