// The door test kit on the harness: the scripted caller and sysop are steps that a device of the
// machine takes in turn, on the machine's own clock, so that an expectation is met (or missed) at the
// very machine time the door sends its text.
#include "vorasin/door_test.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include <fcntl.h>

#include <map>

#include "door/lifecycle/reset.h"
#include "door/serial/serial.h"
#include "host/door_log.h"
#include "host/program.h"
#include "kit/drop_files.h"
#include "kit/harness.h"
#include "kit/scratch_folder.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/uart.h"

namespace door_test {

namespace {

constexpr char XOFF = 0x13;
constexpr char XON = 0x11;

struct Step {
    enum Kind { Send, Expect, ExpectText, ExpectScreen, ExpectPage, Wait, HangUp, Key, Type, Hold, Release } kind;
    std::string text;
    pc::Time duration = 0;
    uint16_t key = 0;                     // Key: the key; Hold: the open mode
    int row = 0, col = 0, attribute = -1; // ExpectScreen
};

constexpr pc::Time KEY_STEP = harness::ms(100); // the sysop's typing: a key every 100 ms

// What another node holds open: the files of hold_file, by name.
struct Holds {
    std::filesystem::path folder;
    std::map<std::string, int> open;
    ~Holds() { release_all(); }
    // "" when held, else why not.
    std::string hold(const std::string &name, uint8_t mode) {
        release(name);
        uint16_t error = 0;
        int fd = pc::dos_hold_file((folder / name).string(), mode, &error);
        if (fd < 0) {
            char why[64];
            std::snprintf(why, sizeof why, "DOS error %02Xh", error);
            return "another node could not open " + name + ": " + why;
        }
        open[name] = fd;
        return "";
    }
    void release(const std::string &name) {
        auto it = open.find(name);
        if (it == open.end()) return;
        ::close(it->second);
        open.erase(it);
    }
    void release_all() {
        for (auto &entry : open) ::close(entry.second);
        open.clear();
    }
};

// Where a text is in a growing buffer, after the last match: each byte is looked at about once however
// often the machine asks (only what arrived since the last look is searched, with the text's length
// before it).
struct Finder {
    size_t seen = 0;    // where the next expectation starts looking
    size_t checked = 0; // how much has been searched for the current expectation
    size_t found_at = std::string::npos;
    size_t find(const std::string &buffer, const std::string &text) {
        if (buffer.size() != checked) {
            size_t from = checked > seen + text.size() ? checked - text.size() : seen;
            found_at = buffer.find(text, from);
            checked = buffer.size();
        }
        return found_at;
    }
    void matched(size_t end) {
        seen = checked = end;
        found_at = std::string::npos;
    }
};

std::string tail(const std::string &s, size_t n) { return s.size() <= n ? s : "..." + s.substr(s.size() - n); }

// Control bytes shown as \xNN, so that a report reads on a terminal.
std::string printable(const std::string &s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 32 || c >= 127) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

Ms to_ms(pc::Time t) { return Ms(t / pc::NS_PER_MS); }

// Takes the script's steps in order as machine time passes.
class Script : public pc::TimedDevice {
public:
    Script(pc::Machine &m, harness::ScriptedLine &line, harness::ScriptedKeyboard &keys, std::vector<Step> steps,
           Holds &holds, std::vector<std::string> &failures)
        : m_(m), line_(line), keys_(keys), steps_(std::move(steps)), holds_(holds), failures_(failures) {}

    pc::Time next_event() override {
        if (next_ >= steps_.size()) return pc::NEVER;
        const Step &s = steps_[next_];
        switch (s.kind) {
        case Step::Wait: return started_ + s.duration;
        case Step::Expect:
            return raw_.find(line_.received, s.text) != std::string::npos ? m_.now() : started_ + s.duration;
        case Step::ExpectText:
            sync();
            return text_.find(plain_, s.text) != std::string::npos ? m_.now() : started_ + s.duration;
        case Step::ExpectScreen: sync(); return screen_shows(s) ? m_.now() : started_ + s.duration;
        // The page is looked at every few milliseconds of machine time, not at every look of the machine.
        case Step::ExpectPage: return std::min(started_ + s.duration, page_looked_ + LOOK_INTERVAL);
        // The caller's bytes wait on the line until the door's port listens, then until the UART has
        // taken them; the sysop's keys until the last is typed.
        case Step::Send: {
            bool ready = sent_ ? line_.pending() == 0 : port_listens();
            return ready ? m_.now() : m_.now() + LOOK_INTERVAL;
        }
        case Step::Type:
            if (!sent_ && !caller_bytes_read(m_.now()))
                return std::min(m_.now() + LOOK_INTERVAL, started_ + READ_GRACE);
            return (sent_ ? typed_at_ : started_) + KEY_STEP * s.text.size();
        case Step::Key:
            if (!caller_bytes_read(m_.now())) return std::min(m_.now() + LOOK_INTERVAL, started_ + READ_GRACE);
            return started_;
        default: return started_;
        }
    }
    bool driven_from_outside() const override { return true; }

    void advance(pc::Time now) override {
        while (next_ < steps_.size() && take(steps_[next_], now)) {
            ++next_;
            started_ = now;
            page_looked_ = now;
            sent_ = false;
        }
    }

    void start(pc::Time t) { started_ = page_looked_ = t; }

    // The door has ended: the expectations still ahead are met only by what the caller already got,
    // in order, and the local page and the caller's screen as they stand; the first one that is not is
    // a failure. Steps of the caller and the sysop that the door did not wait for are left.
    void finish(pc::Time now) {
        sync();
        for (; next_ < steps_.size(); ++next_) {
            const Step &s = steps_[next_];
            if (s.kind == Step::Expect) {
                if (raw_.find(line_.received, s.text) != std::string::npos) {
                    matched_raw(s.text);
                    continue;
                }
                fail("the door ended before the caller got \"" + printable(s.text) +
                         "\"; since the last match it got: \"" +
                         printable(tail(line_.received.substr(raw_.seen), 300)) + "\"",
                     now);
                return;
            } else if (s.kind == Step::ExpectText) {
                if (text_.find(plain_, s.text) != std::string::npos) {
                    matched_text(s.text);
                    continue;
                }
                fail("the door ended before the caller read \"" + printable(s.text) +
                         "\"; since the last match it read: \"" + printable(tail(plain_.substr(text_.seen), 300)) +
                         "\"",
                     now);
                return;
            } else if (s.kind == Step::ExpectScreen && !screen_shows(s)) {
                fail("the door ended before " + screen_wanted(s) + screen_now(s), now);
                return;
            } else if (s.kind == Step::ExpectPage && harness::page_text(m_).find(s.text) == std::string::npos) {
                fail("the door ended before the local page showed \"" + printable(s.text) + "\"", now);
                return;
            }
        }
    }

    // Steps before anything happens: another node holding files when the door starts.
    void take_leading_holds(pc::Time now) {
        while (next_ < steps_.size() && (steps_[next_].kind == Step::Hold || steps_[next_].kind == Step::Release) &&
               take(steps_[next_], now))
            ++next_;
    }

    const Screen &screen() {
        sync();
        return screen_;
    }
    const std::string &plain() {
        sync();
        return plain_;
    }

private:
    // The sysop's keys come after the caller's bytes before them: the library takes a local key first,
    // so they wait until the door has read what the caller sent (for a door that reads nothing, a while).
    bool caller_bytes_read(pc::Time now) {
        bool in_uart = m_.uart(0)->core()->lsr() & 0x01; // data ready
        return (com_rx_count() == 0 && !in_uart && line_.pending() == 0) || now >= started_ + READ_GRACE;
    }

    // The door's port listens: its receive interrupt is on, reaches the 8259 and is unmasked there.
    bool port_listens() {
        pc::Uart *u = m_.uart(0);
        const pc::UartCore *c = u->core();
        return (c->ier & pc::IER_ERBFI) && (c->mcr & pc::MCR_OUT2) && !(m_.pic.imr() & (1u << u->irq()));
    }

    // What the caller got since the last look, fed to the caller's screen and the text without escapes.
    void sync() {
        if (fed_ == line_.received.size()) return;
        std::string fresh = line_.received.substr(fed_);
        screen_.feed(fresh);
        for (char c : fresh) {
            // The text without escapes, and for each of its characters where it was in the raw bytes.
            uint8_t b = uint8_t(c);
            if (escape_ == 1) {
                escape_ = b == '[' ? 2 : 0;
            } else if (escape_ == 2) {
                if (b >= 0x40 && b <= 0x7E) escape_ = 0;
            } else if (b == 0x1B) {
                escape_ = 1;
            } else {
                plain_ += c;
                plain_at_.push_back(fed_);
            }
            ++fed_;
        }
    }

    void matched_raw(const std::string &text) {
        size_t end = raw_.found_at + text.size();
        raw_.matched(end);
        sync();
        // The text expectation after it looks after it too.
        size_t t = std::lower_bound(plain_at_.begin(), plain_at_.end(), end) - plain_at_.begin();
        text_.matched(std::max(text_.seen, t));
    }
    void matched_text(const std::string &text) {
        size_t end = text_.found_at + text.size();
        text_.matched(end);
        size_t r = end == 0 ? 0 : plain_at_[end - 1] + 1;
        raw_.matched(std::max(raw_.seen, r));
    }

    bool screen_shows(const Step &s) const {
        for (size_t i = 0; i < s.text.size(); ++i) {
            int c = s.col + int(i);
            if (screen_.at(s.row, c) != s.text[i]) return false;
            if (s.attribute >= 0 && screen_.attribute(s.row, c) != s.attribute) return false;
        }
        return true;
    }
    static std::string screen_wanted(const Step &s) {
        std::string w = "the caller's screen showed \"" + printable(s.text) + "\" at row " + std::to_string(s.row) +
                        ", column " + std::to_string(s.col);
        if (s.attribute >= 0) {
            char a[16];
            std::snprintf(a, sizeof a, " in %02Xh", s.attribute);
            w += a;
        }
        return w;
    }
    std::string screen_now(const Step &s) const {
        std::string r = "; row " + std::to_string(s.row) + " reads: \"" + printable(screen_.row(s.row)) + "\"";
        if (s.attribute >= 0 && s.col >= 1 && s.col <= Screen::COLS) {
            char a[48];
            std::snprintf(a, sizeof a, ", its column %d in %02Xh", s.col, screen_.attribute(s.row, s.col));
            r += a;
        }
        return r;
    }

    // True when the step is done.
    bool take(const Step &s, pc::Time now) {
        switch (s.kind) {
        case Step::Send:
            if (!sent_) {
                if (!port_listens()) return false;
                line_.send_at(now, s.text);
                sent_ = true;
            }
            return line_.pending() == 0;
        case Step::HangUp: line_.drop_carrier_at(now); return true;
        case Step::Key:
            if (!caller_bytes_read(now)) return false;
            keys_.key_at(now, s.key);
            return true;
        case Step::Type:
            if (!sent_) {
                if (!caller_bytes_read(now)) return false;
                keys_.type_at(now, s.text, KEY_STEP);
                sent_ = true;
                typed_at_ = now;
            }
            return now >= typed_at_ + KEY_STEP * s.text.size();
        case Step::Wait: return now >= started_ + s.duration;
        case Step::Hold: {
            std::string why = holds_.hold(s.text, uint8_t(s.key));
            if (why.empty()) return true;
            fail(why, now);
            return false;
        }
        case Step::Release: holds_.release(s.text); return true;
        case Step::Expect: {
            if (raw_.find(line_.received, s.text) != std::string::npos) {
                matched_raw(s.text);
                return true;
            }
            if (now < started_ + s.duration) return false;
            fail("the caller did not get \"" + printable(s.text) + "\" within " + std::to_string(to_ms(s.duration)) +
                     " ms; since the last match it got: \"" + printable(tail(line_.received.substr(raw_.seen), 300)) +
                     "\"",
                 now);
            return false;
        }
        case Step::ExpectText: {
            sync();
            if (text_.find(plain_, s.text) != std::string::npos) {
                matched_text(s.text);
                return true;
            }
            if (now < started_ + s.duration) return false;
            fail("the caller did not read \"" + printable(s.text) + "\" within " + std::to_string(to_ms(s.duration)) +
                     " ms; since the last match it read: \"" + printable(tail(plain_.substr(text_.seen), 300)) + "\"",
                 now);
            return false;
        }
        case Step::ExpectScreen:
            sync();
            if (screen_shows(s)) return true;
            if (now < started_ + s.duration) return false;
            fail(screen_wanted(s) + " not within " + std::to_string(to_ms(s.duration)) + " ms" + screen_now(s), now);
            return false;
        case Step::ExpectPage:
            page_looked_ = now;
            if (harness::page_text(m_).find(s.text) != std::string::npos) return true;
            if (now < started_ + s.duration) return false;
            fail("the local page did not show \"" + printable(s.text) + "\" within " +
                     std::to_string(to_ms(s.duration)) + " ms",
                 now);
            return false;
        }
        return true;
    }

    // The rest of the script is dropped and the caller goes, so that the call ends.
    void fail(const std::string &why, pc::Time now) {
        failures_.push_back("at " + std::to_string(to_ms(now)) + " ms: " + why);
        next_ = steps_.size();
        line_.drop_carrier_at(now);
    }

    static constexpr pc::Time LOOK_INTERVAL = 5 * pc::NS_PER_MS;
    static constexpr pc::Time READ_GRACE = pc::NS_PER_SECOND;

    pc::Machine &m_;
    harness::ScriptedLine &line_;
    harness::ScriptedKeyboard &keys_;
    std::vector<Step> steps_;
    Holds &holds_;
    std::vector<std::string> &failures_;
    size_t next_ = 0;
    pc::Time started_ = 0;
    pc::Time page_looked_ = 0;
    bool sent_ = false; // the current step's bytes or keys have been handed over
    pc::Time typed_at_ = 0;
    Finder raw_, text_;
    // The caller's screen and the text without escapes, as far as the bytes are fed.
    Screen screen_;
    std::string plain_;
    std::vector<size_t> plain_at_;
    size_t fed_ = 0;
    int escape_ = 0;
};

bool parse_start(const std::string &text, pc::DateTime &out) {
    int y, mo, d, h, mi, s;
    char tail_char;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail_char) != 6) return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1980 || y > 2099) return false;
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int yy = mo < 3 ? y - 1 : y; // the day of the week, January and February counted with the year before
    int weekday = (yy + yy / 4 - yy / 100 + yy / 400 + offsets[mo - 1] + d) % 7;
    out = pc::DateTime{y, mo, d, h, mi, s, 0, weekday};
    return true;
}

} // namespace

struct Call::State {
    harness::ScratchFolder scratch{"vorasin-door-test"};
    host::Program program;
    std::filesystem::path folder;
    std::string drop_name;
    std::vector<std::string> arguments;
    pc::MachineConfig config;
    pc::Time limit = harness::minutes(24 * 60);
    std::vector<Step> steps;
    std::vector<std::string> setup_errors;
    bool ran = false;
    Holds holds;
};

Call::Call(host::Program program) : s_(new State) {
    s_->program = program;
    s_->folder = s_->scratch.path();
    if (!s_->scratch.made()) s_->setup_errors.push_back("no scratch folder could be made");
    s_->holds.folder = s_->folder;
}

Call::~Call() { s_->holds.release_all(); }

Call &Call::file(const std::string &name, const std::string &bytes) {
    std::ofstream out(s_->folder / name, std::ios::binary);
    out << bytes;
    if (!out) s_->setup_errors.push_back("the file " + name + " could not be written");
    return *this;
}

Call &Call::drop_file(const std::string &name, const std::string &bytes) {
    s_->drop_name = name;
    return file(name, bytes);
}

Call &Call::argument(const std::string &text) {
    s_->arguments.push_back(text);
    return *this;
}

Call &Call::environment(const std::string &assignment) {
    s_->config.environment.push_back(assignment);
    return *this;
}

Call &Call::clock(const std::string &start) {
    if (!parse_start(start, s_->config.start)) s_->setup_errors.push_back("clock: not YYYY-MM-DDTHH:MM:SS: " + start);
    return *this;
}

Call &Call::time_limit(Ms limit) {
    s_->limit = harness::ms(limit);
    return *this;
}

Call &Call::send(const std::string &bytes) {
    s_->steps.push_back({Step::Send, bytes});
    return *this;
}

Call &Call::expect(const std::string &text, Ms within) {
    s_->steps.push_back({Step::Expect, text, harness::ms(within)});
    return *this;
}

Call &Call::expect_text(const std::string &text, Ms within) {
    s_->steps.push_back({Step::ExpectText, text, harness::ms(within)});
    return *this;
}

Call &Call::expect_screen(int row, int col, const std::string &text, Ms within) {
    Step step{Step::ExpectScreen, text, harness::ms(within)};
    step.row = row;
    step.col = col;
    s_->steps.push_back(step);
    return *this;
}

Call &Call::expect_screen_attr(int row, int col, const std::string &text, uint8_t attribute, Ms within) {
    Step step{Step::ExpectScreen, text, harness::ms(within)};
    step.row = row;
    step.col = col;
    step.attribute = attribute;
    s_->steps.push_back(step);
    return *this;
}

Call &Call::hold_file(const std::string &name, uint8_t mode) {
    s_->steps.push_back({Step::Hold, name, 0, mode});
    return *this;
}

Call &Call::release_file(const std::string &name) {
    s_->steps.push_back({Step::Release, name});
    return *this;
}

Call &Call::expect_page(const std::string &text, Ms within) {
    s_->steps.push_back({Step::ExpectPage, text, harness::ms(within)});
    return *this;
}

Call &Call::wait(Ms duration) {
    s_->steps.push_back({Step::Wait, "", harness::ms(duration)});
    return *this;
}

Call &Call::hang_up() {
    s_->steps.push_back({Step::HangUp, ""});
    return *this;
}

Call &Call::hold_xoff(Ms duration) {
    send(std::string(1, XOFF));
    wait(duration);
    return send(std::string(1, XON));
}

Call &Call::sysop_type(const std::string &text) {
    s_->steps.push_back({Step::Type, text});
    return *this;
}

Call &Call::sysop_key(uint16_t key) {
    s_->steps.push_back({Step::Key, "", 0, key});
    return *this;
}

Outcome Call::run() {
    Outcome out;
    if (s_->ran) {
        out.failures.push_back("this Call has run already");
        return out;
    }
    s_->ran = true;
    out.failures = s_->setup_errors;
    if (s_->folder.empty()) return out;

    auto real_start = std::chrono::steady_clock::now();
    {
        // The call's folder is the current directory until the call is over, however it ends.
        harness::InFolder in_folder(s_->folder);
        // The door's DOS environment is the process's own when it runs for real, so a door that reads
        // getenv() finds the call's variables there too, until the call is over.
        struct InEnvironment {
            std::vector<std::pair<std::string, std::optional<std::string>>> saved;
            explicit InEnvironment(const std::vector<std::string> &vars) {
                for (const auto &v : vars) {
                    size_t eq = v.find('=');
                    if (eq == 0 || eq == std::string::npos) continue;
                    std::string name = v.substr(0, eq);
                    const char *old = std::getenv(name.c_str());
                    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
                    setenv(name.c_str(), v.c_str() + eq + 1, 1);
                }
            }
            ~InEnvironment() {
                for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
                    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
                    else unsetenv(it->first.c_str());
                }
            }
        } in_environment(s_->config.environment);
        harness::ScriptedLine line; // outlives the machine, which unplugs it
        s_->config.virtual_clock = true;
        host::run_programs_on_host(); // the sysop's shell runs as in the real door
        pc::Machine m(s_->config);
        m.log_line = host::door_log_append;
        m.set_time_limit(s_->limit);
        m.uart(0)->attach(&line);
        harness::ScriptedKeyboard keys(m);
        Script script(m, line, keys, s_->steps, s_->holds, out.failures);
        script.start(m.now());
        script.take_leading_holds(m.now());
        m.add_device(&script);

        std::vector<std::string> args{"DOOR", s_->drop_name};
        for (const auto &a : s_->arguments) args.push_back(a);
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        door_reset_state();
        pc::Time begin = m.now();
        try {
            out.errorlevel = s_->program(int(args.size()), argv.data()) & 0xFF;
        } catch (const pc::ProgramExit &e) {
            out.errorlevel = e.code & 0xFF;
        } catch (const pc::TimeLimitExceeded &) {
            out.stopped = true;
        }
        if (!out.stopped) script.finish(m.now());
        out.machine_ms = to_ms(m.now() - begin);
        m.remove_device(&script);
        out.caller = line.received;
        out.caller_text = script.plain();
        out.screen = script.screen();
        out.page = harness::page_text(m);
    }
    s_->holds.release_all();
    if (!s_->drop_name.empty()) out.drop_file = read(s_->drop_name);
    out.real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real_start).count();
    return out;
}

std::string Call::read(const std::string &name) const {
    std::ifstream in(s_->folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Call::folder() const { return s_->folder.string(); }

std::string Outcome::report() const {
    std::string r;
    for (const auto &f : failures) r += "failed: " + f + "\n";
    if (stopped) r += "the door was still running at the time limit, and was stopped\n";
    r += "errorlevel " + std::to_string(errorlevel) + " after " + std::to_string(machine_ms) + " ms of machine time\n";
    r += "the caller's last bytes: \"" + printable(tail(caller, 400)) + "\"\n";
    r += "the local page:\n" + page;
    return r;
}

namespace {

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string first_word(const std::string &name) { return name.substr(0, name.find(' ')); }

} // namespace

std::string door_sys(const Caller &c) {
    harness::DoorSys d;
    d.set(1, c.local ? "COM0:" : "COM1:")
        .set(2, c.local ? "0" : "38400")
        .set(4, std::to_string(c.node))
        .set(10, upper(c.name))
        .set(11, c.city)
        .set(18, std::to_string(c.minutes_left * 60))
        .set(19, std::to_string(c.minutes_left))
        .set(20, c.ansi ? "GR" : "NG")
        .set(26, std::to_string(c.record));
    // The long layout, as far as the alias (lines 32 to 36: birth date, two folders, the sysop, the alias).
    if (!c.alias.empty()) d.add("01/01/70").add("C:\\BBS\\MAIN").add("C:\\BBS\\GEN").add("SYSOP").add(c.alias);
    return d.text();
}

std::string pcboard_sys(const Caller &c) {
    harness::PcboardSys r;
    r.field(11, c.ansi ? "Y" : "N", 1)
        .field(18, c.local ? "Local" : "38400", 5)
        .word(23, c.record)
        .field(25, upper(first_word(c.name)), 15)
        .word(61, c.minutes_left)
        .field(84, upper(c.name), 25)
        .word(109, c.minutes_left)
        .field(125, c.local ? "0" : "1", 1);
    r.bytes[111] = char(c.node);
    return r.bytes;
}

} // namespace door_test
