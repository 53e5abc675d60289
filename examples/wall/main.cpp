#include <vorasin/door.h>

#include "wall.h"

int main(int argc, char **argv) { return host::run_program(argc, argv, wall_program); }
