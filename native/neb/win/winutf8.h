// Text inside the Windows launcher is UTF-8, as on Unix. This is the one
// place where it meets the wide (UTF-16) Windows interfaces: the command
// line, the environment and process creation go through these functions.
// (The program's manifest makes UTF-8 the process code page too, so the
// remaining "A" calls, such as opening files, take the same text.)
#ifndef NEB_WINUTF8_H
#define NEB_WINUTF8_H

#include <string>

// UTF-8 as UTF-16 and back; a sequence that is not valid becomes U+FFFD.
std::wstring wideFromUtf8(const std::string& utf8);
std::string utf8FromWide(const std::wstring& wide);

// The programs' wide entry point: converts the arguments to UTF-8 and runs
// body with them (a NULL-terminated argv, as main gets it).
int runWithUtf8Arguments(int argc, wchar_t** wargv, int (*body)(int argc, char** argv));

// The process environment through its wide form: the value of name, false
// when it is not set; and "name=value" put into it.
bool utf8Getenv(const std::string& name, std::string* value);
void utf8Putenv(const std::string& entry);

#endif  // NEB_WINUTF8_H
