// A Windows build without the dialogs library creates no shortcuts, as the
// Unix builds do not.
#include "InstallInfo.h"

void sysCreateShortcuts(Properties*, const char*, const char*, const char*, int) {}
