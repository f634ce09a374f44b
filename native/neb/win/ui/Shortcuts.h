// Start-menu and desktop shortcuts to the program the install step has just
// installed.
#ifndef NEB_WIN_UI_SHORTCUTS_H
#define NEB_WIN_UI_SHORTCUTS_H

#include "Properties.h"

// Creates the shortcuts the install properties ask for: in the Start menu's
// folder "neb.menu.dir" when "neb.menu.create" is "true" (any case) and
// "neb.menu.dir" and "neb.menu.name" are set; on the desktop when
// "neb.menu.desktop" is "true" and "neb.menu.name" is set. Each is named
// "neb.menu.name" + ".LNK", points to `program` and shows the icon file
// binDir\<file name of "neb.ico.file", default "bogus.ico">, which is first
// written from archive entry 2 when the archive has more than two
// `entries`. A shortcut that cannot be made is skipped (a trace says why).
void sysCreateShortcuts(Properties* props, const char* program, const char* binDir,
                        const char* archive, int entries);

#endif  // NEB_WIN_UI_SHORTCUTS_H
