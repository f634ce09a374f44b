// The rules a Windows file system applies to file names, as pure text work
// so that they are built and tested on every platform: the Windows build
// refuses, before anything is fetched, every path from a server that
// Windows would refuse, send to a device, or store under another name; and
// neb-index warns about such names when a package is made.
#ifndef NEB_WINNAMES_H
#define NEB_WINNAMES_H

#include <string>

// Why Windows cannot store the single name `component` as it is (a phrase
// such as "is a reserved device name"), or an empty text when it can: a reserved device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any case, also with an extension as in
// "aux.txt"), a trailing dot or space (dropped by Windows, so "x." would land on "x"), one of < > :
// " | ? * (":" names an alternate data stream) or a control character.
std::string windowsNameProblem(const std::string& component);

// The same for each '/'-separated component of a relative path: the first
// problem found, after the component in quotes ("'aux.txt' is a reserved
// device name"), or an empty text.
std::string windowsPathProblem(const std::string& path);

#endif  // NEB_WINNAMES_H
