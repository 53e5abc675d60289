#include "host/door32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/caller/drop_name.h"

namespace host {

namespace {

// A line of 1 to max digits (a CR before the LF, and blanks after, allowed).
bool digits(const char *text, size_t max, long &value) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (n == 0 || n > max) return false;
    value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

bool door32_line(const char *path, std::string &line, std::string &error) {
    line.clear();
    FILE *f = std::fopen(path, "re");
    if (!f) return true; // the reader says why it cannot be opened
    char first[64] = {}, second[64] = {};
    bool read = std::fgets(first, sizeof first, f) && std::fgets(second, sizeof second, f);
    std::fclose(f);
    long type = 0, handle = 0;
    if (!read || !digits(first, 1, type) || type > 2 || !digits(second, 9, handle)) return true;
    if (type == 0) return true;
    if (fcntl(int(handle), F_GETFD) < 0) {
        error = std::string(path) + ": DOOR32.SYS names handle " + std::to_string(handle) + " (" +
                (type == 1 ? "serial" : "telnet") + "), which is not open in this program";
        return false;
    }
    line = "fd:" + std::to_string(handle) + (type == 2 ? ",telnet" : "");
    return true;
}

bool door32_com1(const char *drop_path, std::string &com1, std::string &error) {
    const char *set = std::getenv("VPC_COM1");
    if (drop_format_by_name(drop_path) != drop_door32 || (set && *set)) return true;
    return door32_line(drop_path, com1, error);
}

} // namespace host
