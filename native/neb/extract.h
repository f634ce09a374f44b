// The install archive a self-installing launcher carries at the end of its
// own program file, and the install step that unpacks it.
//
// Layout: a stack of entries appended to the program image; the last entry
// in the file is entry 0. Each entry is its data followed by an 8-byte
// trailer: the data length (4 bytes, big-endian) and the magic "NEB!".
// Entry 0 holds the install properties, entry 1 neb.jar, entry 2 an
// optional icon.
#ifndef NEB_EXTRACT_H
#define NEB_EXTRACT_H

#include <cstdint>
#include <memory>

#include "Properties.h"

extern const char NEB_MAGIC[4];
constexpr int NEB_TRAILER_SIZE = 8;

// Number of entries; 0 for a file without archive; -1 when the file cannot
// be opened or the walk leaves the file (a trace says which).
int countArchiveEntries(const char* path);

// 1 when the file's last 4 bytes are the magic, 0 when not, -1 when the
// file cannot be opened or read.
int isInstallProgram(const char* path);

// A new buffer (delete[]) with the data of entry `index` followed by
// `extra` zero bytes; *len = data length + extra. Null when the file cannot
// be opened or read, or has no such entry.
char* extractArchiveEntry(const char* path, int index, int extra, int* len);

// Writes the program image (the file without its archive) to dest, with
// mode 0755, creating dest's directories. 0, or -1 after a trace.
int extractExe(const char* path, const char* dest);

// Writes the data of entry `index` to dest (mode 0644), creating dest's
// directories. Returns 0; throws NebError on every failure.
int extractArchiveFile(const char* path, int index, const char* dest);

// The install step of a self-installing bootstrap found at `exe` (absolute
// path): reads the install properties (entry 0), applies the "-N-D"
// arguments, settles the install directory, writes bin/nebprops.txt of the
// package, installs the program image as bin/<neb.program.name> (and makes
// it the program a restart runs), extracts neb.jar into lib/ of the install
// directory. Returns the property set for the run ("neb.install" = "true"
// added), or null after a failure trace. A failure to extract neb.jar is
// thrown.
std::unique_ptr<Properties> doInstall(int argc, char** argv, const char* exe);

#endif  // NEB_EXTRACT_H
