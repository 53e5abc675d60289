#include "host/door32.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "door/caller/caller.h"
#include "door/caller/drop_lines.h"
#include "door/caller/drop_name.h"

namespace host {

namespace {

// What the handle is, when it is not what its comm type needs: empty for a connected stream socket,
// and, for a serial one, a terminal too.
std::string wrong_kind(int fd, long type) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::strerror(errno);
    if (S_ISSOCK(st.st_mode)) {
        int kind = 0, listening = 0;
        socklen_t n = sizeof kind, m = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &kind, &n) == 0 && kind != SOCK_STREAM)
            return "a socket that is not a stream";
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &m) == 0 && listening)
            return "a listening socket, not a caller's connection";
        return {};
    }
    if (type == DOOR32_SERIAL && isatty(fd)) return {};
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISCHR(st.st_mode)) return "a device that is not a terminal";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "not a socket";
}

} // namespace

bool door32_line(const char *path, std::string &line, std::string &error) {
    line.clear();
    // Read without waiting, and only a plain file: the reader says why anything else is not read.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;
    struct stat st;
    char text[512];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do n = read(fd, text, sizeof text - 1);
        while (n < 0 && errno == EINTR);
    }
    close(fd);
    if (n < 0) return true;
    // The reader's own rule on the first two lines.
    uint8_t count = 0;
    char *end = drop_split_text(text, uint16_t(n), &count);
    char *cursor = text;
    int32_t type = 0, handle = 0;
    bool shaped = door32_head(&cursor, end, &type, &handle);
    if (!shaped || type == DOOR32_LOCAL) return true;
    const char *kind = type == DOOR32_SERIAL ? "serial" : "telnet";
    if (fcntl(int(handle), F_GETFD) < 0) {
        error = std::string(path) + ": DOOR32.SYS names handle " + std::to_string(handle) + " (" + kind +
                "), which is not open in this program";
        return false;
    }
    std::string wrong = wrong_kind(int(handle), type);
    if (!wrong.empty()) {
        error = std::string(path) + ": DOOR32.SYS names handle " + std::to_string(handle) + " (" + kind +
                "), which is " + wrong + (type == DOOR32_SERIAL ? ", not a socket or a terminal" : ", not a socket");
        if (wrong.rfind("a socket", 0) == 0 || wrong.rfind("a listening", 0) == 0)
            error = std::string(path) + ": DOOR32.SYS names handle " + std::to_string(handle) + " (" + kind +
                    "), which is " + wrong;
        return false;
    }
    line = "fd:" + std::to_string(handle) + (type == DOOR32_TELNET ? ",telnet" : "");
    return true;
}

bool door32_com1(const char *drop_path, std::string &com1, std::string &error) {
    const char *set = std::getenv("VPC_COM1");
    if (drop_format_by_name(drop_path) != drop_door32 || (set && *set)) return true;
    return door32_line(drop_path, com1, error);
}

} // namespace host
