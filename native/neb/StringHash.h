// A string as a hash table key (a file path of a content index).
#ifndef NEB_STRINGHASH_H
#define NEB_STRINGHASH_H

#include "Hashable.h"

class StringHash : public Hashable {
 public:
  static constexpr int CLASS_ID = 1010;

  explicit StringHash(const char* s);  // copies s
  ~StringHash() override;
  StringHash(const StringHash&) = delete;
  StringHash& operator=(const StringHash&) = delete;

  // h = h * 17 + c over the characters (signed), wrapping in 32 bits.
  int hashCode() const override;
  int classID() const override { return CLASS_ID; }
  // Same class, same length, same characters (case-sensitive).
  int isEqual(const Hashable& other) const override;
  operator const char*() const override { return str; }

  const char* getString() const { return str; }
  int length() const { return len; }

  // The hash of a text as StringHash computes it; shared with other keys
  // that hash a string the same way.
  static int hashOf(const char* s, int seed);

 private:
  char* str;
  int len;
};

#endif  // NEB_STRINGHASH_H
