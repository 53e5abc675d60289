// Ready-made prompts on the line editor: the Enter pause, the name entry, the coloured questions, the
// "More" prompt with its answer words, and the paged display of a text file.
#pragma once

#include <cstdint>

constexpr int16_t LINE_BUFFER_SIZE = 128;

// The name prompt that start-up shows a GENERIC.SYS caller.
extern const char door_name_prompt[];

// The answer buffer shared by all prompts (at most 127 characters and a NUL). It starts out holding the
// name prompt, which the first answer replaces.
extern char line_buffer[LINE_BUFFER_SIZE];
extern char word_buffer[LINE_BUFFER_SIZE];
extern uint8_t word_reader_flag; // 0: the next door_next_word starts at the beginning of the line

void door_press_enter();
void door_input_line();
void door_input_erase(int16_t count);
void door_prompt(const char *first, const char *second);
void door_ask(const char *first, const char *second);
void door_ask_none(const char *text);
void door_ask_none_after(const char *first, const char *second);
void door_ask_yes_no(const char *text, int16_t default_yes);
int16_t door_more(); // 0 nonstop, 1 continue, 2 stop
int16_t door_next_word();
void door_show_file(const char *name);
