// Loading plug-in libraries and finding the files that sit beside a loaded
// library: dlopen on POSIX (twdl_posix.cpp), LoadLibrary on Windows
// (platform/win32/net).
#ifndef TW_DL_H
#define TW_DL_H

#include <string>

namespace twdl {

// Loads the library at `path` with every reference resolved now: its
// handle, or nullptr with the system's reason in *err. Never unloaded.
void* open(const char* path, std::string* err);
// The address of an exported function or object, or nullptr.
void* symbol(void* library, const char* name);
// The path of the file `name` in the directory of the loaded library (or
// program) that holds `addr`; "" when that library cannot be told.
std::string fileBeside(const void* addr, const char* name);

}  // namespace twdl

#endif  // TW_DL_H
