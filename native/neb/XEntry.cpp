// Index entries for the hash table.
#include "XEntry.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "StringHash.h"

// If either strdup fails, both are freed (freeing null does nothing) and bad_alloc is thrown,
// because the destructor does not run when a constructor throws.
XEntry::XEntry(const char* p, const char* m, int s) : path(strdup(p)), md5(strdup(m)), size(s) {
  if (!path || !md5) {
    free(path);
    free(md5);
    throw std::bad_alloc();
  }
}

XEntry::~XEntry() {
  free(path);
  free(md5);
}

int XEntry::hashCode() const { return StringHash::hashOf(md5, -1); }

int XEntry::isEqual(const Hashable& other) const {
  if (other.classID() != CLASS_ID) return 0;
  const auto* o = dynamic_cast<const XEntry*>(&other);
  if (!o) return 0;
  // SHA-256 is compared only when both entries have one; hashCode uses only md5, so equal entries
  // hash alike.
  if (!sha256.empty() && !o->sha256.empty() && sha256 != o->sha256) return 0;
  return o->size == size && strcmp(o->path, path) == 0 && strcmp(o->md5, md5) == 0;
}
