// The process environment on POSIX systems: the C library's environ.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "process_env.h"

extern char** environ;

namespace twenv {

bool envGet(const char* name, std::string* value) {
  const char* v = getenv(name);
  if (v == nullptr) return false;
  value->assign(v);
  return true;
}

bool envPut(const char* assignment) {
  // putenv keeps the text itself as the entry, so it gets a copy that lives
  // as long as the process (the caller's text is released on return).
  char* entry = strdup(assignment);
  if (entry == nullptr || putenv(entry) != 0) {
    free(entry);
    return false;
  }
  return true;
}

bool envEntryAt(int index, std::string* entry) {
  if (index < 0 || environ == nullptr) return false;
  char** e = environ;
  for (int i = 0; i < index; ++i) {
    if (*e == nullptr) return false;
    ++e;
  }
  if (*e == nullptr) return false;
  entry->assign(*e);
  return true;
}

}  // namespace twenv
