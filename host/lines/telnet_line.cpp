#include "host/lines/telnet_line.h"

#include <libtelnet.h>
#include <poll.h>
#include <time.h>

#include "host/lines/stream_line.h"
#include "host/sys.h"

namespace host {

namespace {

// What we agree to: us = what we do for the caller, him = what we let the caller do. Options not listed
// (line mode among them) are declined with WONT and DONT.
const telnet_telopt_t OPTIONS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Bytes of replies the caller has not taken yet, past which its input waits: a client that floods
// negotiation without reading the answers gets no further.
constexpr size_t PENDING_LIMIT = 4096;
// Past this, what the door sends while the caller takes nothing is lost, as in a modem whose buffer
// overflows (the door was told by CTS long before).
constexpr size_t PENDING_CAP = 2 * PENDING_LIMIT;

} // namespace

TelnetLine::TelnetLine(std::unique_ptr<pc::Line> inner) : inner_(std::move(inner)) {
    telnet_ = telnet_init(OPTIONS, &TelnetLine::on_event, 0, this);
    if (!telnet_) return;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    flush();
}

TelnetLine::~TelnetLine() {
    // The door's last words may still be here, waiting for room on the inner line.
    int64_t start = monotonic_ms();
    std::vector<pollfd> fds;
    for (;;) {
        flush();
        if (pending_.empty() || monotonic_ms() - start >= final_drain_ms()) break;
        fds.clear();
        inner_->add_pollfds(fds);
        if (fds.empty()) break;
        poll(fds.data(), nfds_t(fds.size()), 50);
        inner_->host_io();
    }
    if (telnet_) telnet_free(telnet_);
}

void TelnetLine::on_event(telnet_t *, telnet_event_t *ev, void *self) {
    TelnetLine &line = *static_cast<TelnetLine *>(self);
    switch (ev->type) {
    case TELNET_EV_DATA: line.data_from_caller(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_SEND:
        for (size_t i = 0; i < ev->data.size; ++i) line.pending_.push_back(uint8_t(ev->data.buffer[i]));
        break;
    case TELNET_EV_DO:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) line.binary_out_ = true;
        break;
    case TELNET_EV_DONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) line.binary_out_ = false;
        break;
    case TELNET_EV_WILL:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) line.binary_in_ = true;
        break;
    case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_BINARY) line.binary_in_ = false;
        break;
    default:
        // Other commands (NOP, AYT, BRK, ...) and the parser's complaints about a confused client change
        // nothing for the door.
        break;
    }
}

void TelnetLine::data_from_caller(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(p[i]);
        // Clients end a line with CR NUL or CR LF, some even in binary mode; the door waits for one CR.
        if (after_cr_) {
            after_cr_ = false;
            if (c == 0 || c == '\n') continue;
        }
        decoded_.push_back(c);
        if (c == '\r') after_cr_ = true;
    }
}

void TelnetLine::to_parser(uint8_t b) {
    char c = char(b);
    if (telnet_) telnet_recv(telnet_, &c, 1);
}

// Subnegotiations are taken out before the parser sees them: none of the options agreed here has any,
// and the parser would act on some by itself (a compression marker would switch the input to inflating).
void TelnetLine::feed(uint8_t b) {
    switch (input_) {
    case Input::Data:
        if (b == TELNET_IAC) input_ = Input::Iac;
        else to_parser(b);
        return;
    case Input::Iac:
        if (b == TELNET_SB) {
            input_ = Input::Sub;
            return;
        }
        to_parser(TELNET_IAC);
        to_parser(b);
        input_ =
            (b == TELNET_WILL || b == TELNET_WONT || b == TELNET_DO || b == TELNET_DONT) ? Input::Option : Input::Data;
        return;
    case Input::Option:
        to_parser(b);
        input_ = Input::Data;
        return;
    case Input::Sub:
        // However long it goes on, nothing of a subnegotiation is data; nothing of it is kept either.
        if (b == TELNET_IAC) input_ = Input::SubIac;
        return;
    case Input::SubIac:
        if (b == TELNET_SE) {
            input_ = Input::Data;
        } else if (b == TELNET_IAC) {
            input_ = Input::Sub;
        } else {
            // A subnegotiation cut short by another command: the command counts.
            input_ = Input::Iac;
            feed(b);
        }
        return;
    }
}

void TelnetLine::flush() {
    while (!pending_.empty() && inner_->can_send()) {
        inner_->send(pending_.front());
        pending_.pop_front();
    }
}

// One byte off the wire per call, so that commands and negotiation take the line's time like data: a
// caller flooding them is read no faster than one typing at the line's speed.
int TelnetLine::receive(pc::Time now) {
    if (decoded_.empty()) {
        if (pending_.size() >= PENDING_LIMIT) {
            flush();
            if (pending_.size() >= PENDING_LIMIT) return -1;
        }
        int b = inner_->receive(now);
        if (b < 0) return b;
        feed(uint8_t(b));
        flush();
        if (decoded_.empty()) return pc::LINE_BUSY;
    }
    uint8_t b = decoded_.front();
    decoded_.pop_front();
    return b;
}

bool TelnetLine::can_send() {
    flush();
    return pending_.empty() && inner_->can_send();
}

void TelnetLine::send(uint8_t byte) {
    if (pending_.size() >= PENDING_CAP) return;
    char c = char(byte);
    if (telnet_) {
        telnet_send(telnet_, &c, 1); // doubles IAC
    } else {
        pending_.push_back(byte);
        if (byte == TELNET_IAC) pending_.push_back(byte);
    }
    if (byte == '\r' && !binary_out_) pending_.push_back(0);
    flush();
}

void TelnetLine::host_io() {
    flush();
    inner_->host_io();
    flush();
}

} // namespace host
