#include "host/say.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/sys.h"

namespace host {

namespace {
SaySink sink_ = nullptr;
}

void set_say_sink(SaySink sink) { sink_ = sink; }

void write_all_quietly(int fd, const char *data, unsigned long size) { write_all(fd, data, size); }

void say(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    size_t len = std::strlen(line);
    if (sink_) {
        sink_(line);
        return;
    }
    line[len] = '\n';
    write_all_quietly(STDERR_FILENO, line, len + 1);
}

} // namespace host
