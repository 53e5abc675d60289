// Every start value of the library, as a program finds them when it starts. A run calls door_init
// once; tests that run one call after another put the library back between them. Not for applications.
#pragma once

// The whole library, area by area below.
void door_reset_state();

void flags_reset(); // every call-state flag 0
void exit_reset();  // exit_reason and farewell text 0
void time_reset();  // the time texts and time_adjust
// Every caller field back to its start value: zeros and empty texts, node_text two blanks, page_length
// 23, the line list and the USERS state forgotten. Frees nothing: the heap blocks belong to the run.
void caller_reset();
void screen_reset();  // the window, the local attribute, the keys and the work buffer
void input_reset();   // the key source and a pending NUL from the caller
void prompts_reset(); // the line buffer back to the name prompt, the word reader at its start
void com_reset();     // the port record, the saved vectors and the tick monitor
