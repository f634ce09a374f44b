// One file of a content index: its path, size and digest identifier, usable
// as a hash table value (and key).
#ifndef NEB_XENTRY_H
#define NEB_XENTRY_H

#include "Hashable.h"

class XEntry : public Hashable {
 public:
  static constexpr int CLASS_ID = 2020;

  XEntry(const char* path, const char* md5, int size);  // copies both strings
  ~XEntry() override;
  XEntry(const XEntry&) = delete;
  XEntry& operator=(const XEntry&) = delete;

  // h = -1, then h = h * 17 + c over the identifier's characters.
  int hashCode() const override;
  int classID() const override { return CLASS_ID; }
  // Same size, same path and same identifier.
  int isEqual(const Hashable& other) const override;
  operator const char*() const override { return path; }

  const char* getPath() const { return path; }
  const char* getMD5() const { return md5; }
  int getSize() const { return size; }

 private:
  char* path;
  char* md5;
  int size;
};

#endif  // NEB_XENTRY_H
