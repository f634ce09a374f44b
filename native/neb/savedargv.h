// The launcher's saved command line (initial_argc/initial_argv): written at
// start, replaced by the Java side through the Environment natives, read by
// a restart. Every access goes through one lock, so a restart that overlaps
// a replacement sees either the old or the new line, never a mixture.
#ifndef NEB_SAVEDARGV_H
#define NEB_SAVEDARGV_H

#include <string>
#include <vector>

// Replaces the saved command line and points initial_argc/initial_argv at
// the new copy. Earlier copies stay allocated for the life of the process,
// so a pointer once read from initial_argv never dangles. Thread-safe.
void savedArgvReplace(std::vector<std::string> args);

// Replaces element 0 only (adds it when the line is empty). Thread-safe.
void savedArgvSetProgram(const std::string& program);

// A copy of the saved command line; empty when none was saved. Thread-safe.
std::vector<std::string> savedArgvSnapshot();

// True once a command line has been saved. Thread-safe.
bool savedArgvPresent();

#endif  // NEB_SAVEDARGV_H
