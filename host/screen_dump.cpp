#include "host/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/cp437.h"
#include "pc/bios.h"

namespace host {

std::string screen_text(const pc::VideoBios &video) {
    std::string text;
    for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
        std::string line = cp437_string_to_utf8(video.row_bytes(row));
        // 00h shows as a blank too, so both are trailing blanks once converted.
        size_t end = line.find_last_not_of(' ');
        line.erase(end == std::string::npos ? 0 : end + 1);
        text += line;
        text += '\n';
    }
    return text;
}

bool check_screen_dump(const std::string &path, std::string &error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool write_screen_dump(const std::string &path, const pc::VideoBios &video, std::string &error) {
    std::string text = screen_text(video);
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) error = path + ": " + std::strerror(saved);
    return ok;
}

} // namespace host
