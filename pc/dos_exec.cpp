// 4Bh 00h: run a host program and wait for it, the console handed over to it for the duration. The
// host's side of it (the keeper process, the program's terminal, the hang-up) is the runner's, given by
// dos_set_program_runner.
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/dos_state.h"
#include "pc/machine.h"

namespace pc {

namespace {

HostProgramRunner g_runner = nullptr;

constexpr uint8_t TAIL_END = 0x0D;
constexpr size_t TAIL_MAX = 127;

bool blank(char c) { return c == ' ' || c == '\t'; }

// The command tail's text: at most its length byte's count of bytes, and never past its CR.
std::string tail_text(const uint8_t *tail) {
    std::string text;
    if (!tail) return text;
    size_t n = tail[0];
    if (n > TAIL_MAX) n = TAIL_MAX;
    for (size_t i = 1; i <= n && tail[i] != TAIL_END; ++i) text += char(tail[i]);
    return text;
}

bool is_posix_shell(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base == "sh" || base == "bash" || base == "dash" || base == "zsh";
}

// The program's arguments after argv[0]. A command interpreter's "/C command" means "run this one
// command", which a POSIX shell spells "-c" with the command as one argument.
std::vector<std::string> arguments(const std::string &program, const std::string &text) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    bool one_command = i + 1 < text.size() && text[i] == '/' && (text[i + 1] == 'C' || text[i + 1] == 'c') &&
                       (i + 2 == text.size() || blank(text[i + 2]));
    if (one_command && is_posix_shell(program)) {
        i += 2;
        while (i < text.size() && blank(text[i])) ++i;
        args.push_back("-c");
        args.push_back(text.substr(i));
        return args;
    }
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && !blank(text[end])) ++end;
        args.push_back(text.substr(i, end - i));
        i = end;
        while (i < text.size() && blank(text[i])) ++i;
    }
    return args;
}

uint16_t exec_error(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return DOS_ERR_FILE_NOT_FOUND;
    case ENOEXEC: return DOS_ERR_BAD_FORMAT;
    case ENOMEM:
    case E2BIG: return DOS_ERR_NO_MEMORY;
    default: return DOS_ERR_ACCESS_DENIED;
    }
}

// The sysop's console is the child's while it runs, and comes back even when the start fails.
class ConsoleHandover {
public:
    explicit ConsoleHandover(Console *console) : console_(console) {
        if (console_) console_->suspend();
    }
    ~ConsoleHandover() {
        if (console_) console_->resume();
    }
    ConsoleHandover(const ConsoleHandover &) = delete;
    ConsoleHandover &operator=(const ConsoleHandover &) = delete;

private:
    Console *console_;
};

// A key from the BIOS buffer as the bytes a terminal sends for it; empty for one it has no byte for.
std::string key_bytes(uint16_t key) {
    uint8_t ch = uint8_t(key);
    switch (key >> 8) {
    case 0x48:
        if (ch == 0 || ch == 0xE0) return "\033[A";
        break;
    case 0x50:
        if (ch == 0 || ch == 0xE0) return "\033[B";
        break;
    case 0x4D:
        if (ch == 0 || ch == 0xE0) return "\033[C";
        break;
    case 0x4B:
        if (ch == 0 || ch == 0xE0) return "\033[D";
        break;
    case 0x0E:
        if (ch == 0x08) return "\177";
        break; // Backspace, as a terminal sends it
    default: break;
    }
    if (ch == 0 || ch >= 0x80) return {};
    return std::string(1, char(ch));
}

} // namespace

void dos_set_program_runner(HostProgramRunner runner) { g_runner = runner; }

void Dos::exec(pc_regs &r) {
    if (r.al() != DOS_EXEC_LOAD_AND_RUN) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    if (!r.ptr) return dos_fail(r, DOS_ERR_FILE_NOT_FOUND);
    if (!g_runner) return dos_fail(r, DOS_ERR_BAD_FUNCTION);
    const char *name = static_cast<const char *>(r.ptr);
    const uint8_t *tail = r.si == r.dx ? nullptr : static_cast<const uint8_t *>(r.ptr) + (int(r.si) - int(r.dx));

    HostProgram program;
    program.path = resolve(name, false);
    program.arguments = arguments(program.path, tail_text(tail));
    program.environment = s_->environment;
    program.stop = exec_stop_;
    ConsoleHandover handover(m_.console());
    if (Console *console = m_.console()) {
        program.in = console->child_terminal();
        program.out = console->child_terminal_output();
        program.owner = console->child_terminal_owner();
    }
    // Keys typed after the one that started the program are its own, also those of a paste that still
    // wait in the console: each key taken from the buffer brings the next one in.
    program.typed_ahead = [this] {
        std::string typed;
        while (m_.keyboard.count() > 0) typed += key_bytes(m_.keyboard.pop());
        return typed;
    };
    HostProgramEnd end = g_runner(program);
    switch (end.how) {
    case HostProgramEnd::EXEC_FAILED: return dos_fail(r, exec_error(end.error));
    case HostProgramEnd::NO_DESCRIPTORS: return dos_fail(r, DOS_ERR_TOO_MANY_FILES);
    case HostProgramEnd::NO_PROCESS: return dos_fail(r, DOS_ERR_NO_MEMORY);
    case HostProgramEnd::LOST: return dos_fail(r, DOS_ERR_ACCESS_DENIED);
    case HostProgramEnd::ENDED: break;
    }
    if (WIFEXITED(end.status)) s_->child_return = uint16_t((DOS_END_NORMAL << 8) | (WEXITSTATUS(end.status) & 0xFF));
    else s_->child_return = uint16_t((DOS_END_CTRL_C << 8) | (WTERMSIG(end.status) & 0xFF));
    r.ax = 0;
}

} // namespace pc
