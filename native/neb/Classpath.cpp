// Class path building and flattening.
#include "Classpath.h"

#include <cstring>
#include <new>

#include "debug.h"
#include "sys_md.h"
#include "util.h"

Classpath::Classpath() = default;

Classpath::~Classpath() = default;

std::unique_ptr<char[]> Classpath::flatten() const {
  int count = getCount();
  size_t size = 1;
  // Each entry reserves its length plus two bytes, one more than its separator needs, and one byte
  // is added for the terminator. For example, "a" and "bc" reserve 1 + 3 + 4 = 8 bytes for the
  // five-byte "a", separator, "bc".
  for (int i = 0; i < count; ++i) size += strlen(getElement(i)) + 2;
  std::unique_ptr<char[]> out(new (std::nothrow) char[size]());
  if (!out) neb_assertion_failure(__LINE__, "Classpath");
  char* p = out.get();
  for (int i = 0; i < count; ++i) {
    // A separator goes only between entries, never before the first.
    if (i > 0) *p++ = SYS_CLASSPATH_SEPARATOR;
    size_t n = strlen(getElement(i));
    memcpy(p, getElement(i), n);
    p += n;
  }
  *p = '\0';
  return out;
}

void Classpath::parseClasspath(const char* text, const char* prefix, Classpath* out) {
  size_t size = strlen(text) + 1;
  std::unique_ptr<char[]> copy(new (std::nothrow) char[size]);
  if (!copy)
    throw NebError(util_sprintf("allocation failure: cannot malloc %d bytes at %d of %s",
                                static_cast<int>(size), __LINE__, "Classpath"));
  // strtok_r writes NULs into the text it splits, so it works on this copy and leaves the caller's
  // text untouched.
  memcpy(copy.get(), text, size);
  char* save = nullptr;
  // strtok_r treats a run of delimiters as one, so "a;;b" and leading or trailing separators yield
  // no empty elements.
  for (char* el = strtok_r(copy.get(), ":;", &save); el; el = strtok_r(nullptr, ":;", &save)) {
    char path[NEB_MAX_PATH];
    // The prefix is copied afresh for each element because the append writes into path.
    util_path_copy(path, prefix);
    util_path_append(path, el);
    out->addElement(path);
  }
}
