// Downloading the launcher's own runtime package into the user's home.
#include "UnixVM.h"
#include "debug.h"

std::string loadJREFromURL(const char* url, const char*, Progress*) {
  throw NebError(util_sprintf("cannot download own JRE from '%s' in this build", url));
}
