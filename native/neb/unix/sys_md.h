// Unix platform functions of the launcher: where the running program is,
// and creating directories with their missing parents.
#ifndef NEB_SYS_MD_H
#define NEB_SYS_MD_H

#include <string>

// The separator that joins the entries of a class path on this platform.
constexpr char SYS_CLASSPATH_SEPARATOR = ':';
// The separator of directories in a path.
constexpr char SYS_PATH_SEPARATOR = '/';
// Whether '\\' also separates directories in paths the system hands out.
constexpr bool SYS_BACKSLASH_SEPARATES = false;

// Writes the absolute, symbolic-link-free path of the program named by
// `path` (a relative path is taken from the current directory; a bare name
// that is not there is the running program, found through PATH) into buf and
// returns buf; returns nullptr when the path cannot be resolved or does not
// fit.
// REQUIRES: buf holds NEB_MAX_PATH bytes.
char* sysExeName(const char* path, char* buf);

// Creates every missing directory of path with permission bits 0777 (the
// umask applies; `mode` is not used). An existing directory is accepted.
// Returns 0, or -1 when a component exists and is not a directory or cannot
// be created; a failure of the last component is also reported on standard
// error.
int sysMkdirs(const char* path, int mode);
// Why this platform's file system cannot store the relative path relPath
// ('/'-separated) from a server under that very name, or an empty text
// when it can. Every name the launcher's own path checks let through is
// stored as it is here.
std::string sysFileNameProblem(const std::string& relPath);

#endif  // NEB_SYS_MD_H
