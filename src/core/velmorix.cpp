#include "core/velmorix.h"
int velmorix_main(int, char **) { return 0; }
