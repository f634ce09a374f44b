// One file of a content index: its path, size and digest identifier, usable
// as a hash table value (and key).
#ifndef NEB_XENTRY_H
#define NEB_XENTRY_H

#include <string>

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
  // Same size, same path and same identifier, and the same SHA-256 when
  // both have one.
  int isEqual(const Hashable& other) const override;
  operator const char*() const override { return path; }

  const char* getPath() const { return path; }
  const char* getMD5() const { return md5; }
  // The SHA256 attribute (hex) of a signed index; empty when absent.
  const std::string& getSha256() const { return sha256; }
  void setSha256(const char* hex) { sha256 = hex ? hex : ""; }
  int getSize() const { return size; }

 private:
  char* path;
  char* md5;
  int size;
  std::string sha256;
};

#endif  // NEB_XENTRY_H
