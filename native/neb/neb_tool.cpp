// The launcher tool: properties from the command line.
#include "nebmain.h"

int main(int argc, char** argv) { return neb_main(argc, argv, NebFlavour::Tool); }
