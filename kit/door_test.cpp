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

#include "door/lifecycle/reset.h"
#include "host/program.h"
#include "pc/machine.h"
#include "kit/harness.h"

namespace door_test {

namespace {

constexpr char XOFF = 0x13;
constexpr char XON = 0x11;

struct Step {
    enum Kind { Send, Expect, ExpectPage, Wait, HangUp, Key, Type } kind;
    std::string text;
    pc::Time duration = 0;
    uint16_t key = 0;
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
           std::vector<std::string> &failures)
        : m_(m), line_(line), keys_(keys), steps_(std::move(steps)), failures_(failures) {}

    pc::Time next_event() override {
        if (next_ >= steps_.size()) return pc::NEVER;
        const Step &s = steps_[next_];
        switch (s.kind) {
        case Step::Wait: return started_ + s.duration;
        case Step::Expect: return found(s.text) != std::string::npos ? m_.now() : started_ + s.duration;
        // The page is looked at every few milliseconds of machine time, not at every look of the machine.
        case Step::ExpectPage: return std::min(started_ + s.duration, page_looked_ + PAGE_LOOK_INTERVAL);
        default: return started_;
        }
    }
    bool driven_from_outside() const override { return true; }

    void advance(pc::Time now) override {
        while (next_ < steps_.size() && take(steps_[next_], now)) {
            ++next_;
            started_ = now;
            page_looked_ = now;
        }
    }

    void start(pc::Time t) { started_ = page_looked_ = t; }

    // The door has ended: the expectations still ahead are met only by what the caller already got,
    // in order, and the local page as it stands; the first one that is not is a failure. Steps of
    // the caller and the sysop that the door did not wait for are left.
    void finish(pc::Time now) {
        for (; next_ < steps_.size(); ++next_) {
            const Step &s = steps_[next_];
            if (s.kind == Step::Expect) {
                size_t at = found(s.text);
                if (at != std::string::npos) {
                    seen_ = at + s.text.size();
                    checked_ = seen_;
                    found_at_ = std::string::npos;
                    continue;
                }
                fail("the door ended before the caller got \"" + printable(s.text) +
                         "\"; since the last match it got: \"" + printable(tail(line_.received.substr(seen_), 300)) +
                         "\"",
                     now);
                return;
            } else if (s.kind == Step::ExpectPage && harness::page_text(m_).find(s.text) == std::string::npos) {
                fail("the door ended before the local page showed \"" + printable(s.text) + "\"", now);
                return;
            }
        }
    }

private:
    // True when the step is done.
    bool take(const Step &s, pc::Time now) {
        switch (s.kind) {
        case Step::Send: line_.send_at(now, s.text); return true;
        case Step::HangUp: line_.drop_carrier_at(now); return true;
        case Step::Key: keys_.key_at(now, s.key); return true;
        case Step::Type: keys_.type_at(now, s.text); return true;
        case Step::Wait: return now >= started_ + s.duration;
        case Step::Expect: {
            size_t at = found(s.text);
            if (at != std::string::npos) {
                seen_ = at + s.text.size();
                checked_ = seen_;
                found_at_ = std::string::npos;
                return true;
            }
            if (now < started_ + s.duration) return false;
            fail("the caller did not get \"" + printable(s.text) + "\" within " + std::to_string(to_ms(s.duration)) +
                     " ms; since the last match it got: \"" + printable(tail(line_.received.substr(seen_), 300)) + "\"",
                 now);
            return false;
        }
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

    pc::Machine &m_;
    harness::ScriptedLine &line_;
    harness::ScriptedKeyboard &keys_;
    std::vector<Step> steps_;
    std::vector<std::string> &failures_;
    size_t next_ = 0;
    pc::Time started_ = 0;
    // Where text is in what the caller got after seen_, or npos. Each byte is looked at about once however
    // often the machine asks: only what arrived since the last look is searched, with the text's length
    // before it.
    size_t found(const std::string &text) {
        if (line_.received.size() != checked_) {
            size_t from = checked_ > seen_ + text.size() ? checked_ - text.size() : seen_;
            found_at_ = line_.received.find(text, from);
            checked_ = line_.received.size();
        }
        return found_at_;
    }

    static constexpr pc::Time PAGE_LOOK_INTERVAL = 5 * pc::NS_PER_MS;

    size_t seen_ = 0;    // where the next expectation starts looking in what the caller got
    size_t checked_ = 0; // how much of it has been searched for the current expectation
    size_t found_at_ = std::string::npos;
    pc::Time page_looked_ = 0;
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
    host::Program program;
    std::filesystem::path folder;
    std::string drop_name;
    std::vector<std::string> arguments;
    pc::MachineConfig config;
    pc::Time limit = harness::minutes(24 * 60);
    std::vector<Step> steps;
    std::vector<std::string> setup_errors;
    bool ran = false;
};

Call::Call(host::Program program) : s_(new State) {
    s_->program = program;
    char name[] = "/tmp/vorasin-door-test-XXXXXX";
    if (mkdtemp(name)) s_->folder = name;
    else s_->setup_errors.push_back("no scratch folder could be made in /tmp");
}

Call::~Call() {
    std::error_code ec;
    if (!s_->folder.empty()) std::filesystem::remove_all(s_->folder, ec);
}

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
        struct InFolder {
            std::filesystem::path old = std::filesystem::current_path();
            explicit InFolder(const std::filesystem::path &p) { std::filesystem::current_path(p); }
            ~InFolder() {
                std::error_code ec;
                std::filesystem::current_path(old, ec);
            }
        } in_folder(s_->folder);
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
        m.set_time_limit(s_->limit);
        m.uart(0)->attach(&line);
        harness::ScriptedKeyboard keys(m);
        Script script(m, line, keys, s_->steps, out.failures);
        script.start(m.now());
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
        out.page = harness::page_text(m);
    }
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

void put(std::string &r, size_t at, const std::string &text, size_t width) {
    r.replace(at, width, (text + std::string(width, ' ')).substr(0, width));
}

void put_word(std::string &r, size_t at, int value) {
    r[at] = char(value & 0xFF);
    r[at + 1] = char((unsigned(value) >> 8) & 0xFF);
}

} // namespace

std::string door_sys(const Caller &c) {
    std::string name = upper(c.name);
    const std::string lines[] = {
        c.local ? "COM0:" : "COM1:", c.local ? "0" : "38400", "8", std::to_string(c.node), "38400", "Y", "N", "N",
        "N", name, "ANYTOWN", "555-0100", "555-0101", "PASSWORD", "100", "5", "01/01/93",
        std::to_string(c.minutes_left * 60), std::to_string(c.minutes_left), c.ansi ? "GR" : "NG", "23", "N",
        "1", "1", "12/31/99", "1", "Z", "0", "0", "0", "9999"};
    std::string s;
    for (const auto &l : lines) s += l + "\r\n";
    return s;
}

std::string pcboard_sys(const Caller &c) {
    std::string r(128, ' ');
    put(r, 0, "-1 0 0 0 ", 9); // display on, printer, page bell, alarm off, no sysop flag
    put(r, 9, "-1", 2);        // an error-correcting connection
    put(r, 11, c.ansi ? "Y" : "N", 1);
    put(r, 13, "38400", 5);
    put(r, 18, c.local ? "Local" : "38400", 5);
    put_word(r, 23, 1);
    put(r, 25, upper(first_word(c.name)), 15);
    put(r, 40, "PASSWORD", 12);
    put_word(r, 52, 600);
    put_word(r, 54, 0);
    put(r, 56, "10:00", 5);
    put_word(r, 61, c.minutes_left);
    put_word(r, 63, 1024);
    r.replace(65, 11, std::string(11, '\0')); // conference, joined and scanned bitmaps
    put_word(r, 76, 0);
    put_word(r, 78, 0);
    put(r, 80, "", 4);
    put(r, 84, upper(c.name), 25);
    put_word(r, 109, c.minutes_left);
    r[111] = char(c.node);
    put(r, 112, "00:00", 5);
    put(r, 117, " 0 0", 4); // no event
    r.replace(121, 4, std::string(4, '\0'));
    put(r, 125, c.local ? "0" : "1", 1);
    return r;
}

} // namespace door_test
