// The self-installing bootstrap launcher: properties from nebprops.txt
// beside the program, or from the install archive it carries.
#include "nebmain.h"

int main(int argc, char** argv) { return neb_main(argc, argv, NebFlavour::Bootstrap); }
