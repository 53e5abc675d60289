/*
 * Formats key and value pairs as one record line and appends it to a log file, which is opened,
 * checked and closed again within each call.
 */
#include "host/door_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/record.h"

namespace host {

bool door_log_append(const char *path, const char *const *pairs, int count) {
    if (!path || !path[0]) return false;
    std::vector<RecordField> fields;
    for (int i = 0; i < count; ++i) {
        const char *key = pairs[2 * i], *value = pairs[2 * i + 1];
        // A null key drops its pair; a null value is logged as empty.
        if (!key) continue;
        fields.push_back({key, value ? value : "", FieldKind::Pc});
    }
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    std::string line = record_line(record_time_text(time(nullptr)), long(getpid()), "door", folder, fields);
    int fd;
    // O_NONBLOCK makes opening a FIFO without a reader fail at once instead of waiting.
    do fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the file judged is the one written.
    bool ok = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode));
    if (ok) {
        // One write: O_APPEND puts it at the end whole, whoever else appends at the same moment.
        ssize_t n;
        do n = ::write(fd, line.data(), line.size());
        while (n < 0 && errno == EINTR);
        // A short write counts as failure, though its bytes remain.
        ok = n == ssize_t(line.size());
    }
    ::close(fd);
    return ok;
}

} // namespace host
