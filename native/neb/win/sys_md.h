// Windows platform functions of the launcher: where the running program is,
// and creating directories with their missing parents.
#ifndef NEB_SYS_MD_H
#define NEB_SYS_MD_H

#include <string>

// The separator that joins the entries of a class path on this platform.
constexpr char SYS_CLASSPATH_SEPARATOR = ';';
// The separator of directories in a path.
constexpr char SYS_PATH_SEPARATOR = '\\';
// The system hands out paths with '\\' (the program's path, the registry);
// the launcher's own path utilities join with '/', which Windows accepts
// too, and take either as a separator.
constexpr bool SYS_BACKSLASH_SEPARATES = true;

// Ignores `path` and writes the full path of the running program, as the
// system knows it, into buf; returns buf, or nullptr when it does not fit.
// REQUIRES: buf holds NEB_MAX_PATH bytes.
char* sysExeName(const char* path, char* buf);

// Turns '/' into '\\' and creates every missing directory of path (a bare
// drive "C:" is skipped). An existing directory is accepted. Returns 0, or
// -1 when a component exists and is not a directory or cannot be created;
// a failure of the last component is also reported on standard error.
// `mode` is not used.
int sysMkdirs(const char* path, int mode);
// Why Windows cannot store the relative path relPath ('/'-separated) from a
// server under that very name (a device name such as "aux.txt", a trailing
// dot or space, one of < > : " | ? *, a control character), or an empty
// text when it can.
std::string sysFileNameProblem(const std::string& relPath);

#endif  // NEB_SYS_MD_H
