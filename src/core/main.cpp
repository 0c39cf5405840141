// Entry point: everything lives in the core module.
#include "core/velmorix.h"

int main(int argc, char **argv) { return velmorix_main(argc, argv); }
