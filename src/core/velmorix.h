#pragma once
int velmorix_main(int argc, char **argv);
