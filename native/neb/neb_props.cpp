// neb-props FILE: reads a launcher properties file and writes the set it
// yields, in saved form, to standard output; shows how the launcher reads a
// nebprops.txt.
#include <cstdio>
#include <cstring>

#include "Properties.h"
#include "debug.h"

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    printf("usage: %s FILE\n", argv[0]);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    Properties props(argv[1]);
    props.save(stdout);
  } catch (const NebError& e) {
    fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
