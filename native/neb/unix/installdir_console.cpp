// The console dialogue that lets the user choose the install directory (the
// Unix form; the Windows builds show a dialog box).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "nebmain.h"
#include "util.h"

namespace {

// The answer buffer: the platform's maximum path length less its NUL.
constexpr int kAnswerSize = NEB_MAX_PATH - 1;

// Reads one line into buf. A line longer than the buffer is cut, and the
// rest of it is dropped so that it does not answer the next question.
// Returns false at the end of input with nothing read.
bool readAnswer(char* buf, int size) {
  if (!fgets(buf, size, stdin)) {
    buf[0] = '\0';
    return false;
  }
  size_t len = strlen(buf);
  if (len > 0 && buf[len - 1] != '\n') {
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
  }
  return true;
}

}  // namespace

void getInstallDirFromUser(char* dir, const char* name) {
  for (;;) {
    printf("Default install directory for %s: %s\n", name, dir);
    printf("Enter another install directory for '%s', or hit <ENTER> to accept the default: ",
           name);
    fflush(stdout);
    char line[kAnswerSize];
    readAnswer(line, sizeof line);
    char* answer = trim(line);
    std::string chosen = *answer ? answer : dir;
    for (;;) {
      printf("Confirm directory: '%s' [y/n] ? ", chosen.c_str());
      fflush(stdout);
      char confirm[kAnswerSize];
      // The end of input accepts, as an empty answer does; asking again
      // could never get a different answer.
      bool got = readAnswer(confirm, sizeof confirm);
      char* c = trim(confirm);
      if (!got || *c == '\0' || *c == 'y' || *c == 'Y') {
        util_path_copy(dir, chosen.c_str());
        return;
      }
      if (*c == 'n' || *c == 'N') break;
    }
  }
}
