// DOS files by handle on the host's file system: name resolution without regard to case, the handle
// table, the sharing modes across processes, and the handle services.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_state.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr uint8_t ACCESS_MASK = 0x07;
constexpr uint8_t SHARE_MASK = 0x70;
constexpr uint16_t ATTR_VOLUME = 0x08;
constexpr uint8_t KEY_BACKSPACE = 0x08;
constexpr uint8_t KEY_ENTER = 0x0D;
constexpr uint8_t KEY_CTRL_C = 0x03;
constexpr size_t CONSOLE_LINE_MAX = 126; // DOS's buffered input: 127 bytes with the CR

// dir + "/" + name, where dir is "" for the current directory or "/" for the root.
std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same_without_case(const char *a, const std::string &b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return a[i] == 0 && i == b.size();
}

// The entry of dir that DOS would take for name: the exact spelling when it exists, else the first
// entry in sorted order that matches without regard to case, else the name as given.
std::string match_entry(const std::string &dir, const std::string &name) {
    struct stat st;
    if (lstat(join(dir, name).c_str(), &st) == 0) return name;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return name;
    std::string best;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (!same_without_case(e->d_name, name)) continue;
        if (!found || std::strcmp(e->d_name, best.c_str()) < 0) best = e->d_name;
        found = true;
    }
    closedir(d);
    return found ? best : name;
}

// The parent directory of a host path exists: a missing entry is "file not found", else "path not found".
uint16_t not_found_error(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DOS_ERR_FILE_NOT_FOUND;
    return DOS_ERR_PATH_NOT_FOUND;
}

uint16_t error_for(int error, const std::string &path) {
    if (error == ENOENT) return not_found_error(path);
    return dos_error_from_errno(error);
}

// The DOS read-only attribute: nobody may write the file (root's permission to write anyway does not
// make a file writable in DOS's eyes).
bool read_only(const std::string &path, const struct stat &st) {
    return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

} // namespace

uint16_t dos_error_from_errno(int error) {
    switch (error) {
    case ENOENT: return DOS_ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOS_ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_ERR_TOO_MANY_FILES;
    case EBADF: return DOS_ERR_ACCESS_DENIED; // reading a write-only handle, or the reverse
    case EEXIST: return DOS_ERR_FILE_EXISTS;
    case ENOMEM: return DOS_ERR_NO_MEMORY;
    default: return DOS_ERR_ACCESS_DENIED;
    }
}

std::string Dos::resolve(const std::string &dos_path, bool create) const {
    // Creating changes nothing in the walk: a final component that matches no entry keeps the program's
    // spelling either way, and an existing entry is reused.
    (void)create;
    std::string path = dos_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    bool absolute = !path.empty() && path[0] == '/';

    std::string out = absolute ? "/" : "";
    bool lost = false; // a directory on the way matched nothing: the rest is taken as spelled
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty()) continue;
        std::string name = part;
        if (!lost && part != "." && part != "..") {
            name = match_entry(out, part);
            struct stat st;
            lost = name == part && lstat(join(out, part).c_str(), &st) != 0;
        }
        out = join(out, name);
    }
    return out;
}

void Dos::close_all() {
    for (DosHandle &h : s_->handles) {
        if (h.kind == HandleKind::file && h.fd >= 0) ::close(h.fd);
        h = DosHandle{};
    }
}

namespace {

// The lowest free handle, or -1 when the table is full.
int free_handle(const std::array<DosHandle, DOS_MAX_HANDLES> &handles) {
    for (int h = 0; h < DOS_MAX_HANDLES; ++h)
        if (handles[h].kind == HandleKind::closed) return h;
    return -1;
}

// Sharing modes between processes. Every open of a file stands in the kernel's record locks on that
// file as a lock on a byte of its own (its process and a count pick it) in each of a few ranges far
// beyond any DOS position (DOS positions are 32 bits wide): one range for each access it has, one for
// each access it denies, one for compatibility mode and one for the other modes. An open first asks
// whether some other open holds a byte in a range that forbids it, then takes its own bytes, all under
// the file's flock(2) gate, so that two opens never decide at once. The locks are open file
// description locks: every open is its own holder (two opens of one program meet like two nodes'), and
// closing the descriptor, or the end of the process, lets them go. A lock is a read lock on a descriptor
// open for reading, else a write lock; a check asks for any lock of another open, so the type never
// matters.
constexpr off_t SHARE_RANGE = off_t(1) << 44;
enum ShareRange : off_t { HAS_READ = 1, HAS_WRITE, DENIES_READ, DENIES_WRITE, IN_COMPAT, NOT_IN_COMPAT };

short lock_type_for(int fd) { return (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY ? F_WRLCK : F_RDLCK; }

bool lock_range(int fd, short type, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    int rc;
    do rc = fcntl(fd, F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether another open holds any lock on [start, start + length).
bool range_held(int fd, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// The file's gate, held for the moment an open or a region lock decides. Another holder lets go at
// once; one that does not (a program of the host that holds the whole file with flock) fails the
// open after a while rather than hanging the node.
bool enter_gate(int fd) {
    for (int tries = 0; tries < 50; ++tries) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        usleep(1000);
    }
    return false;
}
void leave_gate(int fd) { flock(fd, LOCK_UN); }

// This open's byte in each range.
off_t own_byte() {
    static uint32_t count = 0;
    return (off_t(getpid()) << 20) | off_t(++count & 0xFFFFF);
}

// The sharing check of one open, and its bytes taken: false when another open's mode forbids it. A
// compatibility-mode open meets only other compatibility-mode opens without conflict; reading a
// read-only file in compatibility mode is taken as reading it deny-write.
bool take_share_locks(int fd, uint8_t access_code, uint8_t share, bool file_read_only) {
    if (share == DOS_SHARE_COMPAT && access_code == DOS_ACCESS_READ && file_read_only) share = DOS_SHARE_DENY_WRITE;
    bool reads = access_code != DOS_ACCESS_WRITE, writes = access_code != DOS_ACCESS_READ;
    bool compat = share == DOS_SHARE_COMPAT;
    bool deny_read = share == DOS_SHARE_DENY_ALL || share == DOS_SHARE_DENY_READ;
    bool deny_write = share == DOS_SHARE_DENY_ALL || share == DOS_SHARE_DENY_WRITE;
    auto held = [fd](ShareRange range) { return range_held(fd, SHARE_RANGE * range, SHARE_RANGE); };

    if (!enter_gate(fd)) return false;
    bool refused = compat ? held(NOT_IN_COMPAT)
                          : held(IN_COMPAT) || (reads && held(DENIES_READ)) || (writes && held(DENIES_WRITE)) ||
                                (deny_read && held(HAS_READ)) || (deny_write && held(HAS_WRITE));
    bool taken = !refused;
    off_t mine = own_byte();
    short type = lock_type_for(fd);
    for (auto [on, range] : {std::pair{reads, HAS_READ},
                             {writes, HAS_WRITE},
                             {deny_read, DENIES_READ},
                             {deny_write, DENIES_WRITE},
                             {compat, IN_COMPAT},
                             {!compat, NOT_IN_COMPAT}})
        if (taken && on) taken = lock_range(fd, type, SHARE_RANGE * range + mine, 1);
    leave_gate(fd);
    return taken;
}

// A region lock of another open over [start, start + count) that a read or a write meets.
bool region_held(int fd, off_t start, size_t count) { return count > 0 && range_held(fd, start, off_t(count)); }

// A sharing conflict: AX 05h, as DOS's open gives it; 59h tells 20h (sharing violation).
void share_fail(pc_regs &r) { dos_fail(r, DOS_ERR_ACCESS_DENIED, DOS_ERR_SHARING); }
void lock_fail(pc_regs &r) { dos_fail(r, DOS_ERR_LOCK_VIOLATION); }

const char *name_of(const pc_regs &r) { return static_cast<const char *>(r.ptr); }

constexpr int NOT_A_FILE = -2;

// DOS files are plain files: a FIFO, a device, a socket or a directory that a name leads to (through
// symbolic links too) is refused, and refused at once. The open does not wait (a FIFO without a writer,
// a terminal waiting for carrier), and the check is made on what was opened, not on the name, which
// may change in between. The descriptor then blocks again, as DOS reads and writes do.
// Result: the descriptor, -1 with errno set, or NOT_A_FILE.
int open_regular(const std::string &path, int flags) {
    int fd;
    do fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NOT_A_FILE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

namespace {
DosCreateNew g_create_new = nullptr;
}

void dos_set_create_new(DosCreateNew maker) { g_create_new = maker; }

// 3Ch (create, or truncate what exists) and 5Bh (create new, refused when the name exists). Both open
// read/write in compatibility mode. CX holds the attributes: read-only makes the file read-only for
// every later open, not for this handle.
void Dos::create(pc_regs &r, bool new_only) {
    if (!name_of(r)) return dos_fail(r, DOS_ERR_PATH_NOT_FOUND);
    if (r.cx & (DOS_ATTR_DIRECTORY | ATTR_VOLUME)) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    int h = free_handle(s_->handles);
    if (h < 0) return dos_fail(r, DOS_ERR_TOO_MANY_FILES);
    std::string path = resolve(name_of(r), true);

    if (!new_only) {
        // A read-only file cannot be truncated.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && read_only(path, st))
            return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    }
    // O_EXCL makes 5Bh atomic: of two nodes racing for one name, exactly one creates it. 3Ch truncates
    // only once the sharing check has let it in.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (new_only ? O_EXCL : 0);
    int fd = new_only && g_create_new ? g_create_new(path.c_str()) : DOS_CREATE_NEW_NOT_TAKEN;
    if (fd >= 0) {
        // Made by the host: checked and set as DOS's own.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fd = NOT_A_FILE;
        } else {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    } else if (fd == DOS_CREATE_NEW_NOT_TAKEN) {
        fd = open_regular(path, flags);
    }
    if (fd < 0) return dos_fail(r, fd == NOT_A_FILE ? DOS_ERR_ACCESS_DENIED : error_for(errno, path));
    if (!take_share_locks(fd, DOS_ACCESS_READ_WRITE, DOS_SHARE_COMPAT, false)) {
        ::close(fd);
        return share_fail(r);
    }
    if (!new_only && ftruncate(fd, 0) != 0) {
        int e = errno;
        ::close(fd);
        return dos_fail(r, dos_error_from_errno(e));
    }
    if (r.cx & DOS_ATTR_READ_ONLY) fchmod(fd, 0444);
    s_->handles[h] = DosHandle{HandleKind::file, fd};
    r.ax = uint16_t(h);
}

// 3Dh: AL bits 0-2 the access (read, write, both), bits 4-6 the sharing mode.
void Dos::open(pc_regs &r) {
    if (!name_of(r)) return dos_fail(r, DOS_ERR_PATH_NOT_FOUND);
    uint8_t access_code = r.al() & ACCESS_MASK;
    uint8_t share = r.al() & SHARE_MASK;
    if (access_code > DOS_ACCESS_READ_WRITE || share > DOS_SHARE_DENY_NONE) return dos_fail(r, DOS_ERR_BAD_ACCESS);
    int h = free_handle(s_->handles);
    if (h < 0) return dos_fail(r, DOS_ERR_TOO_MANY_FILES);
    std::string path = resolve(name_of(r), false);

    struct stat st;
    if (stat(path.c_str(), &st) != 0) return dos_fail(r, error_for(errno, path));
    // DOS opens files only; a directory's name is refused like a file nobody may open.
    if (S_ISDIR(st.st_mode)) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    if (access_code != DOS_ACCESS_READ && read_only(path, st)) return dos_fail(r, DOS_ERR_ACCESS_DENIED);

    int flags = O_CLOEXEC | (access_code == DOS_ACCESS_READ    ? O_RDONLY
                             : access_code == DOS_ACCESS_WRITE ? O_WRONLY
                                                               : O_RDWR);
    int fd = open_regular(path, flags);
    if (fd < 0) return dos_fail(r, fd == NOT_A_FILE ? DOS_ERR_ACCESS_DENIED : error_for(errno, path));
    if (!take_share_locks(fd, access_code, share, read_only(path, st))) {
        ::close(fd);
        return share_fail(r);
    }
    s_->handles[h] = DosHandle{HandleKind::file, fd};
    r.ax = uint16_t(h);
}

int dos_hold_file(const std::string &host_path, uint8_t mode, uint16_t *error) {
    uint8_t access_code = mode & ACCESS_MASK, share = mode & SHARE_MASK;
    *error = 0;
    if (access_code > DOS_ACCESS_READ_WRITE || share > DOS_SHARE_DENY_NONE) {
        *error = DOS_ERR_BAD_ACCESS;
        return -1;
    }
    struct stat st;
    if (stat(host_path.c_str(), &st) != 0) {
        *error = error_for(errno, host_path);
        return -1;
    }
    bool ro = read_only(host_path, st);
    if (access_code != DOS_ACCESS_READ && ro) {
        *error = DOS_ERR_ACCESS_DENIED;
        return -1;
    }
    int fd = open_regular(host_path, O_CLOEXEC | (access_code == DOS_ACCESS_READ    ? O_RDONLY
                                                  : access_code == DOS_ACCESS_WRITE ? O_WRONLY
                                                                                    : O_RDWR));
    if (fd < 0) {
        *error = fd == NOT_A_FILE ? DOS_ERR_ACCESS_DENIED : error_for(errno, host_path);
        return -1;
    }
    if (!take_share_locks(fd, access_code, share, ro)) {
        ::close(fd);
        *error = DOS_ERR_SHARING;
        return -1;
    }
    return fd;
}

// 3Eh: BX the handle. Closing a file drops its sharing locks and region locks with the descriptor.
void Dos::close(pc_regs &r) {
    if (r.bx >= DOS_MAX_HANDLES || s_->handles[r.bx].kind == HandleKind::closed) return dos_fail(r, DOS_ERR_BAD_HANDLE);
    DosHandle &h = s_->handles[r.bx];
    if (h.kind == HandleKind::file) ::close(h.fd);
    h = DosHandle{};
}

// 3Fh: BX the handle, CX the count, DS:DX the buffer. AX the bytes read; 0 at the end of the file.
void Dos::read(pc_regs &r) {
    if (r.bx >= DOS_MAX_HANDLES || s_->handles[r.bx].kind == HandleKind::closed) return dos_fail(r, DOS_ERR_BAD_HANDLE);
    DosHandle &h = s_->handles[r.bx];
    if (r.cx == 0) {
        r.ax = 0;
        return;
    }
    if (!r.ptr) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    switch (h.kind) {
    case HandleKind::console: return read_console(r);
    case HandleKind::null_device: r.ax = 0; return;
    default: break;
    }
    off_t at = lseek(h.fd, 0, SEEK_CUR);
    if (at >= 0 && region_held(h.fd, at, r.cx)) return lock_fail(r);
    ssize_t n;
    do n = ::read(h.fd, r.ptr, r.cx);
    while (n < 0 && errno == EINTR);
    if (n < 0) return dos_fail(r, dos_error_from_errno(errno));
    r.ax = uint16_t(n);
}

// DOS's cooked console input: a line is typed with echo and Backspace, Enter ends it and it is handed
// out with CR LF, across as many reads as the caller needs to take it all.
void Dos::read_console(pc_regs &r) {
    State &s = *s_;
    if (s.console_taken >= s.console_line.size()) {
        s.console_line.clear();
        s.console_taken = 0;
        for (;;) {
            pc_regs key;
            key.set_ah(KEYBOARD_READ);
            m_.interrupt(INT_KEYBOARD, key);
            uint8_t c = key.al();
            if (c == KEY_CTRL_C || m_.keyboard.break_flag) {
                m_.keyboard.break_flag = false;
                for (uint8_t e : {uint8_t('^'), uint8_t('C'), uint8_t('\r'), uint8_t('\n')}) console_out(e);
                pc_regs regs = r;
                m_.interrupt(INT_CTRL_C, regs);
                s.console_line.clear();
                continue;
            }
            if (c == KEY_ENTER) {
                s.console_line += "\r\n";
                console_out('\r');
                console_out('\n');
                break;
            }
            if (c == KEY_BACKSPACE) {
                if (!s.console_line.empty()) {
                    s.console_line.pop_back();
                    for (uint8_t e : {uint8_t('\b'), uint8_t(' '), uint8_t('\b')}) console_out(e);
                }
                continue;
            }
            if (c == 0 || s.console_line.size() >= CONSOLE_LINE_MAX) continue; // extended keys; line full
            s.console_line += char(c);
            console_out(c);
        }
    }
    size_t n = std::min<size_t>(r.cx, s.console_line.size() - s.console_taken);
    std::memcpy(r.ptr, s.console_line.data() + s.console_taken, n);
    s.console_taken += n;
    r.ax = uint16_t(n);
}

// 40h: BX the handle, CX the count, DS:DX the bytes. Files get the bytes exactly as given (text mode is
// the C runtime's business); a count of 0 sets the file's length to the current position, as on DOS. A
// full disk gives AX below CX without an error.
void Dos::write(pc_regs &r) {
    if (r.bx >= DOS_MAX_HANDLES || s_->handles[r.bx].kind == HandleKind::closed) return dos_fail(r, DOS_ERR_BAD_HANDLE);
    DosHandle &h = s_->handles[r.bx];
    if (r.cx != 0 && !r.ptr) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    const uint8_t *bytes = static_cast<const uint8_t *>(r.ptr);
    uint16_t count = r.cx;
    switch (h.kind) {
    case HandleKind::console: {
        pc_regs regs = r;
        for (uint16_t i = 0; i < count; ++i) {
            console_out(bytes[i]);
            ctrl_c_check(regs);
        }
        r.ax = count;
        return;
    }
    case HandleKind::null_device: r.ax = count; return;
    default: break;
    }
    off_t at = lseek(h.fd, 0, SEEK_CUR);
    if (at >= 0 && region_held(h.fd, at, count == 0 ? 1 : count)) return lock_fail(r);
    if (count == 0) {
        off_t pos = lseek(h.fd, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(h.fd, pos) != 0) return dos_fail(r, dos_error_from_errno(errno));
        r.ax = 0;
        return;
    }
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(h.fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == ENOSPC || errno == EFBIG) break;
            if (done == 0) return dos_fail(r, dos_error_from_errno(errno));
            break;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    r.ax = uint16_t(done);
}

// 42h: BX the handle, CX:DX the offset (unsigned from the start, signed from the current position or
// the end), AL the origin. DX:AX the new position. Devices stay at 0.
void Dos::seek(pc_regs &r) {
    if (r.bx >= DOS_MAX_HANDLES || s_->handles[r.bx].kind == HandleKind::closed) return dos_fail(r, DOS_ERR_BAD_HANDLE);
    if (r.al() > DOS_SEEK_END) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    DosHandle &h = s_->handles[r.bx];
    if (h.kind != HandleKind::file) {
        r.ax = 0;
        r.dx = 0;
        return;
    }
    uint32_t raw = (uint32_t(r.cx) << 16) | r.dx;
    off_t base = 0;
    int64_t offset = int32_t(raw);
    if (r.al() == DOS_SEEK_SET) {
        offset = raw;
    } else if (r.al() == DOS_SEEK_CUR) {
        base = lseek(h.fd, 0, SEEK_CUR);
    } else {
        struct stat st;
        base = fstat(h.fd, &st) == 0 ? st.st_size : -1;
    }
    if (base < 0) return dos_fail(r, dos_error_from_errno(errno));
    int64_t target = int64_t(base) + offset;
    // DOS positions are 32 bits wide.
    if (target < 0 || target > int64_t(UINT32_MAX)) return dos_fail(r, DOS_ERR_SEEK);
    off_t pos = lseek(h.fd, off_t(target), SEEK_SET);
    if (pos < 0) return dos_fail(r, dos_error_from_errno(errno));
    r.ax = uint16_t(uint32_t(pos));
    r.dx = uint16_t(uint32_t(pos) >> 16);
}

// 43h 00h: DS:DX the name; CX its attributes: directory, read-only when nobody may write it, archive for
// files, device for anything else (a FIFO, a device). Setting attributes (01h) is not offered.
void Dos::attributes(pc_regs &r) {
    if (r.al() != 0x00) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    if (!name_of(r)) return dos_fail(r, DOS_ERR_PATH_NOT_FOUND);
    std::string path = resolve(name_of(r), false);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return dos_fail(r, error_for(errno, path));
    uint16_t attr = S_ISDIR(st.st_mode) ? DOS_ATTR_DIRECTORY : S_ISREG(st.st_mode) ? DOS_ATTR_ARCHIVE : DOS_ATTR_DEVICE;
    if (read_only(path, st)) attr |= DOS_ATTR_READ_ONLY;
    r.cx = attr;
}

// 5Ch: AL 00h locks, 01h unlocks the region of CX:DX (start) and SI:DI (length) of the file at BX.
// Another open's reads and writes in a locked region fail with 21h, as do its locks that overlap it;
// this handle's own reads and writes go on. A region is unlocked exactly as it was locked; the locks go
// with the handle's close. A length of 0 is refused (01h).
void Dos::lock_region(pc_regs &r) {
    if (r.al() > 0x01) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    if (r.bx >= DOS_MAX_HANDLES || s_->handles[r.bx].kind == HandleKind::closed) return dos_fail(r, DOS_ERR_BAD_HANDLE);
    DosHandle &h = s_->handles[r.bx];
    if (h.kind != HandleKind::file) return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    uint32_t start = (uint32_t(r.cx) << 16) | r.dx, length = (uint32_t(r.si) << 16) | r.di;
    if (length == 0) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    uint64_t end = uint64_t(start) + length;
    auto same = std::find_if(h.regions.begin(), h.regions.end(),
                             [&](const DosRegion &g) { return g.start == start && g.length == length; });
    short type = lock_type_for(h.fd);
    if (r.al() == 0x01) {
        if (same == h.regions.end()) return dos_fail(r, DOS_ERR_LOCK_VIOLATION);
        h.regions.erase(same);
        lock_range(h.fd, F_UNLCK, off_t(start), off_t(length));
        // What another region of this handle still covers stays locked.
        for (const DosRegion &g : h.regions) lock_range(h.fd, type, off_t(g.start), off_t(g.length));
        return;
    }
    for (const DosRegion &g : h.regions)
        if (g.start < end && start < uint64_t(g.start) + g.length) return dos_fail(r, DOS_ERR_LOCK_VIOLATION);
    if (!enter_gate(h.fd)) return dos_fail(r, DOS_ERR_LOCK_VIOLATION);
    bool taken = !range_held(h.fd, off_t(start), off_t(length)) && lock_range(h.fd, type, off_t(start), off_t(length));
    leave_gate(h.fd);
    if (!taken) return dos_fail(r, DOS_ERR_LOCK_VIOLATION);
    h.regions.push_back({start, length});
}

} // namespace pc
