// A class path: an ordered list of entries that can be built from a
// package's class path declaration and joined into one class path string.
#ifndef NEB_CLASSPATH_H
#define NEB_CLASSPATH_H

#include <memory>

#include "StringList.h"

class Classpath : public StringList {
 public:
  Classpath();
  ~Classpath() override;

  // All entries in order, joined by the platform's class path separator
  // (SYS_CLASSPATH_SEPARATOR), with none at either end; "" for an empty list.
  std::unique_ptr<char[]> flatten() const;

  // Adds every element of a declaration such as "a.jar;lib/b.jar:c" to out,
  // each joined to prefix. ':' and ';' both separate, empty elements are
  // dropped. Throws NebError when a joined path exceeds the launcher's path
  // buffers.
  static void parseClasspath(const char* text, const char* prefix, Classpath* out);
};

#endif  // NEB_CLASSPATH_H
