// The command line of a Windows process built from an argument vector so
// that the C runtime's splitting (CommandLineToArgvW and the MSVCRT start-up
// code) gives back exactly the same vector: every element is quoted, and
// backslashes and double quotes are escaped by those rules. Pure text work,
// built and tested on every platform.
#ifndef NEB_WINCMDLINE_H
#define NEB_WINCMDLINE_H

#include <string>
#include <vector>

// One argument (not the program) enclosed in double quotes: a run of n
// backslashes before a double quote becomes 2n+1 backslashes and the
// quote, a run of n backslashes at the end becomes 2n, other backslashes
// stay as they are.
std::string quoteWindowsArgument(const std::string& arg);

// The whole command line, elements separated by single spaces. Element 0,
// the program, is split by other rules (up to the next double quote, no
// escapes): it is enclosed in double quotes as it is. Returns false when
// element 0 is empty or holds a double quote (no program path can), or
// argv is empty.
bool buildWindowsCommandLine(const std::vector<std::string>& argv, std::string* out);

#endif  // NEB_WINCMDLINE_H
