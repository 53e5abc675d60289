// The signals by which BBS software ends a door. SIGHUP means the caller hung up: every line loses its
// carrier and the door ends the call itself. SIGTERM and SIGINT mean the BBS wants the node back now: the
// sysop's F8 is typed at the PC's keyboard (the caller is sent back to the board with the sysop's
// farewell) and the machine hurries, so that the door's waits take no host time. Every other signal that
// would end the program by default and can be caught (SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU,
// SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGSTKFLT, SIGIO, the real-time signals) is taken as SIGTERM is,
// except a SIGPIPE or SIGXFSZ that one of the program's own writes raised: that write just fails. The
// handlers only write a byte to a pipe; the machine sees the pipe among its host descriptors.
#pragma once

#include <cstdint>
#include <string>

#include "pc/devices.h"

namespace pc {
class Machine;
}

namespace host {

// Installs the handlers. First thing at start-up: a signal that comes before the machine is on waits in
// the pipe and is acted on once it is. False, with error set, when the pipe cannot be made.
bool install_bbs_signals(std::string &error);
// Puts the handlers found at install back and closes the pipe. The program itself keeps them to its
// exit, so that no late signal changes the errorlevel it has decided.
void remove_bbs_signals();
// Whether SIGTERM or SIGINT has come since install; safe to ask at any time.
bool end_requested();

// The signal that last asked the program to end (SIGTERM, SIGINT or one taken as they are), or 0.
int end_signal();
// Whether a SIGHUP has come since install.
bool hang_up_requested();
// Whether any of the three has come since install: a caller still being waited for will not come.
bool wait_given_up();

// The BIOS key value of F8 (scan code 42h, no character).
constexpr uint16_t KEY_F8 = 0x4200;

// A program still running this long (host time) after it was asked to end is stopped from outside.
constexpr int64_t STOP_GRACE_MS = 700;

// Thrown through the program when it has not ended by itself in STOP_GRACE_MS.
struct ProgramStopped {};

class BbsSignals : public pc::TimedDevice {
public:
    explicit BbsSignals(pc::Machine &machine) : m_(machine) {}

    // Whether the program was asked to end by SIGTERM or SIGINT.
    bool ending() const { return ending_; }

    // Due at once while F8 waits for room in the keyboard buffer, and once the grace has run out.
    pc::Time next_event() override;
    void advance(pc::Time) override;
    // Once asked to end, the answer of next_event() moves with the keyboard and the host's time.
    bool driven_from_outside() const override { return ending_; }
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;

private:
    pc::Machine &m_;
    bool ending_ = false;
    bool f8_pending_ = false;
    int64_t deadline_ms_ = 0; // host time
};

} // namespace host
