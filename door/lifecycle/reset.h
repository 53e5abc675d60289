// Every start value of the library, as a program finds them when it starts. A run calls door_init
// once; tests that run one call after another put the library back between them.
#pragma once

void door_reset_state();
