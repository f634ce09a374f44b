// The process environment as the Environment natives (twenv) use it: one
// variable by name, one assignment, one entry by position. Texts are in the
// modified UTF-8 that JNI hands over and takes back. Each system has its own
// implementation (process_env_posix.cpp; win/process_env_win.cpp).
//
// Thread safety: none of its own; callers serialise changes, as with the
// C library's environment.
#ifndef TW_HELPERS_PROCESS_ENV_H
#define TW_HELPERS_PROCESS_ENV_H

#include <string>

namespace twenv {

// Stores the value of variable `name` in *value and returns true, or returns
// false when the variable is not set.
bool envGet(const char* name, std::string* value);

// Sets a variable from `assignment`, "name=value", replacing one of the same
// name; the environment keeps its own copy of the text.
// REQUIRES: assignment contains '='. Returns false when the system refused.
bool envPut(const char* assignment);

// Stores entry number `index` (from 0) of the environment, "name=value", in
// *entry and returns true; false when there are not that many entries or
// index is negative.
bool envEntryAt(int index, std::string* entry);

}  // namespace twenv

#endif
