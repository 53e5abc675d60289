// What a program lending its console (VPC_CONSOLE=socket:PATH) and vpc-attach say to each other over
// the Unix stream socket at PATH.
//
// Every message is a type byte, a payload length (16 bits, little-endian) and the payload.
//
// A client speaks first: 'H' to attach, 'Q' to ask who is on the console. A client that says neither
// within a few seconds is hung up on.
//
// Program to vpc-attach:
//   'W'  welcome: the console is this client's (the answer to 'H'). Payload: the protocol version
//        (1 byte, 2).
//   'N'  refused (another sysop is attached). Payload: the reason as text. The program then hangs up.
//   'I'  who is on the console (the answer to 'Q'): the node, the caller and the door's name as the
//        status line last showed them, each text ended by a NUL; the minutes since the program started
//        (16 bits, little-endian); 1 when a sysop is attached, else 0. The program then hangs up. A
//        query neither takes the console nor is seen by an attached sysop.
//   'P'  the page: 25 rows of 80 cells, each the character (CP437) then the attribute, row by row
//        (4000 bytes), then the cursor's row and column (1 byte each, from 0). Always the whole page;
//        the client shows what changed.
//   'B'  the bell rang. No payload.
//   'S'  a program run by the door is about to use the attached terminal: stop drawing and reading
//        keys, give the terminal its normal modes, pass it ('T') and answer 'A'. No payload.
//   'R'  the program is done: take the terminal back; a page follows. No payload.
//
// vpc-attach to the program:
//   'H'  hello: this client attaches. Payload: the protocol version (1 byte, 2).
//   'Q'  query: no payload.
//   'T'  the attached terminal: one descriptor of it passed as SCM_RIGHTS with this message, for the
//        program the door runs. No payload. Sent only in answer to 'S', before 'A'; the program closes
//        it at 'R', and takes no descriptor passed at any other time.
//   'K'  a key for the BIOS keyboard: the BIOS key (scan code << 8 | character, 16 bits, little-endian).
//   'A'  the terminal is in its normal modes (the answer to 'S'). No payload.
//
// Detaching is closing the connection. A malformed message ends the connection; the program goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/bios.h"

namespace host::console_protocol {

constexpr uint8_t VERSION = 2;

constexpr uint8_t WELCOME = 'W';
constexpr uint8_t REFUSED = 'N';
constexpr uint8_t PAGE = 'P';
constexpr uint8_t BELL = 'B';
constexpr uint8_t SUSPEND = 'S';
constexpr uint8_t RESUME = 'R';
constexpr uint8_t TERMINAL = 'T';
constexpr uint8_t KEY = 'K';
constexpr uint8_t SUSPENDED = 'A';
constexpr uint8_t HELLO = 'H';
constexpr uint8_t QUERY = 'Q';
constexpr uint8_t INFO = 'I';

constexpr size_t HEADER_SIZE = 3;
constexpr size_t PAGE_CELLS_SIZE = size_t(pc::SCREEN_ROWS) * pc::SCREEN_COLS * 2;
constexpr size_t PAGE_SIZE = PAGE_CELLS_SIZE + 2;
// No message is longer than this; a longer length is a malformed message.
constexpr size_t MAX_PAYLOAD = PAGE_SIZE;

struct Message {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

// Appends one message to out.
void encode(std::vector<uint8_t> &out, uint8_t type, const uint8_t *payload = nullptr, size_t length = 0);
void encode_page(std::vector<uint8_t> &out, const pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int cursor_row,
                 int cursor_col);
void encode_key(std::vector<uint8_t> &out, uint16_t key);

// What a query answers.
struct Info {
    std::string node, caller, door;
    uint16_t minutes = 0;
    bool attached = false;
};
void encode_info(std::vector<uint8_t> &out, const Info &info);
// false when the message is not a well-formed answer.
bool decode_info(const Message &m, Info &info);

// Sends the 'T' message with terminal passed along it; false when the socket did not take it whole.
bool send_terminal(int socket, int terminal);

// Takes complete messages off the front of a byte stream as they arrive.
class Reader {
public:
    void feed(const uint8_t *data, size_t length);
    // The next complete message into out; false when none is complete yet, or the stream is malformed
    // (then malformed() says so and nothing more comes).
    bool next(Message &out);
    bool malformed() const { return malformed_; }
    // Bytes of an incomplete message waiting.
    size_t pending() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    bool malformed_ = false;
};

// A page message's payload into cells and cursor; false when it is not a page's size.
bool decode_page(const Message &m, pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int &cursor_row,
                 int &cursor_col);

} // namespace host::console_protocol
