// The wall: a door where every caller reads what the callers before them wrote, one line each, and may
// add a line of their own. All nodes share the one wall file in the door's folder.
#pragma once

// The door's program: what main hands to host::run_program, and what its tests run.
int wall_program(int argc, char **argv);

// The wall file, in the current directory (the door's folder, the same for every node).
constexpr char WALL_FILE[] = "WALL.TXT";
// The longest line a caller may write.
constexpr int WALL_LINE_MAX = 60;
