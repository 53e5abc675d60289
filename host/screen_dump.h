// The local page as text: what the sysop's screen showed when the program ended.
#pragma once

#include <string>

namespace pc {
class VideoBios;
}

namespace host {

// The page as 25 lines of UTF-8, each without its trailing blanks and ended by LF.
std::string screen_text(const pc::VideoBios &video);

// Whether the file at path can be written, found before the program runs by opening it for writing
// (created when missing, its contents kept). On failure, error says why.
bool check_screen_dump(const std::string &path, std::string &error);

// Writes screen_text to the file at path (created or truncated). On failure, error says why.
bool write_screen_dump(const std::string &path, const pc::VideoBios &video, std::string &error);

} // namespace host
