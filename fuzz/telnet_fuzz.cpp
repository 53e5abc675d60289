// The telnet layer on arbitrary bytes from a client, mixed with arbitrary bytes from the door and a client
// that stops and starts reading. What the door receives must be what a plain reading of the protocol
// gives, and what the client receives must carry every byte the door sent, escaped as the protocol says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>

#include "host/lines/telnet_line.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;

struct Wire : pc::Line {
    std::deque<uint8_t> input;
    std::string output;
    size_t room = size_t(-1);
    uint8_t modem_status() override { return 0xB0; }
    void set_modem_control(bool, bool) override {}
    int receive(pc::Time) override {
        if (input.empty()) return -1;
        int b = input.front();
        input.pop_front();
        return b;
    }
    bool can_send() override { return room > 0; }
    void send(uint8_t b) override {
        output += char(b);
        if (room) --room;
    }
    bool paced() const override { return false; }
};

// The client's stream read plainly: commands, negotiation and subnegotiations out, IAC IAC as FFh, and
// the NUL or LF after a CR dropped.
std::string plain_reading(const std::string &in) {
    std::string data;
    enum { D, I, O, S, SI } st = D;
    bool cr = false;
    auto put = [&](uint8_t c) {
        if (cr) {
            cr = false;
            if (c == 0 || c == '\n') return;
        }
        data += char(c);
        cr = c == '\r';
    };
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t b = uint8_t(in[i]);
        switch (st) {
        case D:
            if (b == IAC) st = I;
            else put(b);
            break;
        case I:
            if (b == SB) {
                st = S;
            } else if (b == IAC) {
                put(b);
                st = D;
            } else {
                st = (b == WILL || b == WONT || b == DO || b == DONT) ? O : D;
            }
            break;
        case O: st = D; break;
        case S:
            if (b == IAC) st = SI;
            break;
        case SI:
            if (b == SE) st = D;
            else if (b == IAC) st = S;
            else {
                st = I;
                --i; // the command after the cut-short subnegotiation is read again as one
            }
            break;
        }
    }
    return data;
}

// The client's view of what came out: negotiation out, IAC IAC as FFh. Anything else after IAC is a
// fault (we never send subnegotiations or other commands).
std::string unescape_output(const std::string &out) {
    std::string data;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t b = uint8_t(out[i]);
        if (b != IAC) {
            data += char(b);
            continue;
        }
        if (++i >= out.size()) std::abort();
        uint8_t c = uint8_t(out[i]);
        if (c == IAC) {
            data += char(c);
        } else if (c == WILL || c == WONT || c == DO || c == DONT) {
            if (++i >= out.size()) std::abort();
        } else {
            std::abort();
        }
    }
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Wire *wire = new Wire;
    host::TelnetLine telnet{std::unique_ptr<pc::Line>(wire)};
    std::string from_client, to_door, from_door; // from_door: as the client should read it
    size_t i = 0;
    while (i < size) {
        uint8_t op = data[i++];
        size_t n = (op & 0x1F) + 1;
        if (n > size - i) n = size - i;
        switch (op >> 5) {
        case 0:
        case 1:
        case 2: // the client sends
            for (size_t k = 0; k < n; ++k) {
                wire->input.push_back(data[i + k]);
                from_client += char(data[i + k]);
            }
            i += n;
            break;
        case 3: // the door reads some: a character time each, with or without a byte for it
            for (size_t k = 0; k < n * 8; ++k) {
                int b = telnet.receive(0);
                if (b == pc::LINE_BUSY) continue;
                if (b < 0) break;
                to_door += char(b);
            }
            break;
        case 4:
        case 5: // the door sends, as the UART does: only while the line takes bytes
            for (size_t k = 0; k < n; ++k) {
                if (!telnet.can_send()) break;
                // What the client must find: the byte, and a NUL after a CR while not in binary mode.
                bool binary = telnet.binary_to_caller();
                telnet.send(data[i + k]);
                from_door += char(data[i + k]);
                if (data[i + k] == '\r' && !binary) from_door += '\0';
            }
            i += n;
            break;
        case 6: wire->room = n - 1; break; // the client reads a little, then stops
        case 7:
            wire->room = size_t(-1);
            telnet.host_io();
            break;
        }
    }
    // The client reads everything in the end, and the door takes everything.
    wire->room = size_t(-1);
    telnet.host_io();
    for (int b; (b = telnet.receive(0)) != -1;)
        if (b >= 0) to_door += char(b);
    if (!wire->input.empty()) std::abort();
    if (to_door != plain_reading(from_client)) std::abort();
    if (unescape_output(wire->output) != from_door) std::abort();
    return 0;
}
