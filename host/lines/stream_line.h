// Real byte streams behind a COM port: sockets, inherited descriptors, standard input and output, a
// pseudo-terminal and a serial device. Each behaves towards the UART as a caller's modem would: DCD, DSR
// and CTS while the caller is there; a falling DTR hangs up; a stream that closes drops the carrier for
// good (there are no reconnects).
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/lines/byte_ring.h"
#include "host/sys.h"
#include "pc/line.h"

namespace host {

// A line on one or two host descriptors (one for a socket, two for standard input and output). Bytes
// move in host_io(): what has arrived is read into a buffer that receive() hands out, and what the UART
// sent is written from a buffer that can_send() reports full (CTS low) while it still has a little room.
// Both buffers are a few KiB, and a socket's kernel receive buffer is kept as small.
class StreamLine : public pc::Line {
public:
    // Called once a line that the program has opened (raised DTR on) has lost its caller for good: the
    // stream ended, the caller's end hung up, the BBS's SIGHUP, DCD low on a device whose kernel then hangs
    // it up. Nothing sent from then on can be delivered, so the program may end without waiting in host
    // time (run_program makes the machine hurry).
    static void on_caller_gone(std::function<void()> hook);

    static constexpr size_t BUFFER_SIZE = 4096;
    // Room the output buffer keeps when it reports itself full (CTS low): the few bytes still on their
    // way out of the UART's FIFO and shift register, and a bell or a modem command written straight to
    // the THR, still find a place.
    static constexpr size_t SEND_SLACK = 256;

    // in_fd and out_fd may be the same descriptor. Both become non-blocking; their file status flags (and a
    // terminal's modes, when the line changes them) come back when the line lets go of them. owned: the line
    // closes the descriptors when it lets go; otherwise they stay open (standard input and output).
    StreamLine(int in_fd, int out_fd, bool owned);
    ~StreamLine() override;
    StreamLine(const StreamLine &) = delete;
    StreamLine &operator=(const StreamLine &) = delete;

    bool connected() const { return connected_; }
    // The caller's end goes away as when the modem hangs up: the connection is shut down and DCD drops for
    // good. What was buffered either way is dropped.
    virtual void hang_up();
    // What a hang-up signal from the BBS does to this line: a carrier loss. On a stream the connection is
    // gone; a serial device only stops reporting DCD (its modem is the BBS's to handle).
    virtual void lose_carrier() { hang_up(); }
    // Turns a terminal on in_fd raw (bytes one by one, no echo, no signals), until the line lets go of it.
    void make_terminal_raw();
    // An owned descriptor handed over by the BBS stays open when the call ends in order, for whatever
    // runs after the door; a hang-up or the end of the stream still closes it.
    void keep_open_at_end() { keep_open_ = true; }
    // Pushes out what is still buffered, waiting at most timeout_ms for the far end to take it.
    void drain(int timeout_ms);

    uint8_t modem_status() override;
    void set_modem_control(bool dtr, bool rts) override;
    int receive(pc::Time now) override;
    bool can_send() override;
    void send(uint8_t byte) override;
    bool paced() const override { return false; }
    size_t waiting() const override { return in_.size(); }
    bool has_own_events() const override { return false; }
    void add_pollfds(std::vector<pollfd> &fds) override;
    void host_io() override;

protected:
    // The stream has ended (end of file, a reset, a broken pipe, a hung-up terminal).
    void end_of_stream();
    // The caller is gone for good: tells the hook, once, if the program had opened the line.
    void caller_gone();
    // The program has opened the line: its UART has raised DTR on it.
    void opened() { opened_ = true; }
    // Restores what the line changed on its descriptors and closes them if they are its own. shut_down:
    // end a socket connection for every holder of it, not only for this process.
    void release(bool shut_down);
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }
    bool dtr() const { return dtr_; }

    bool connected_ = true;

private:
    int receive_buffer_given_ = -1, send_buffer_given_ = -1; // a socket's sizes before the line changed them
    bool wants_input();
    void read_input();
    void write_output();
    ssize_t write_some(const uint8_t *p, size_t n);

    int in_fd_, out_fd_;
    bool owned_;
    bool keep_open_ = false;
    bool socket_ = false;
    int in_flags_ = -1, out_flags_ = -1;
    bool termios_saved_ = false;
    termios saved_termios_{};
    bool dtr_ = false; // as the UART last drove it; a port that never raised DTR cannot drop it
    bool opened_ = false, gone_told_ = false;
    ByteRing in_{BUFFER_SIZE}, out_{BUFFER_SIZE};
    bool refill_ = true; // whether input is asked for: from the buffer's half-way mark up to full
};

// A pseudo-terminal whose slave side is the caller's: a program that opens it (a terminal emulator, screen,
// a test) is connected while it holds the slave open. The master cannot tell a slave that was never
// opened from one in use, so the line opens and closes the slave once itself: from then on the master
// reports a hang-up until somebody opens it, and again after the last holder closes it.
class PtyLine : public StreamLine {
public:
    // A new pseudo-terminal in raw mode, or nullptr with error set.
    static std::unique_ptr<PtyLine> create(std::string &error);
    const std::string &slave_name() const { return slave_name_; }
    // Waits until somebody opens the slave: timeout_ms, or forever when negative. False on time-out.
    bool wait_for_caller(int timeout_ms);

private:
    PtyLine(int master, std::string slave_name);
    std::string slave_name_;
};

// A real serial device: raw, CLOCAL off so that the kernel watches carrier, the speed left as it was. Its
// modem lines are the port's: DCD, CTS, DSR and RI come from the device, DTR and RTS go to it (dropping
// DTR makes the modem hang up). A device without modem lines acts as a stream connected while it is open.
class TtyLine : public StreamLine {
public:
    static std::unique_ptr<TtyLine> open(const std::string &path, std::string &error);
    bool has_modem_lines() const { return modem_lines_; }

    void hang_up() override;
    void lose_carrier() override;
    uint8_t modem_status() override;
    void set_modem_control(bool dtr, bool rts) override;
    pc::Time next_event(pc::Time now) override;
    bool has_own_events() const override { return true; }

private:
    TtyLine(int fd, bool modem_lines);
    bool modem_lines_;
    bool carrier_lost_ = false;
    bool driven_ = false; // whether the port has raised DTR yet (until then the device keeps the BBS's lines)
    bool dtr_on_ = false, rts_on_ = false;
    int64_t dtr_down_at_ = -1; // host time at which the program dropped DTR, while it is down
};

// Listening sockets on every address a name stands for, waiting for one caller.
class Listener {
public:
    Listener() = default;
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds to exactly host (a numeric address or a name) and port (0: a port the system picks, for tests).
    bool open(const std::string &host, uint16_t port, std::string &error);
    std::vector<int> sockets() const;
    // The first caller's connected socket (non-blocking), or -1 with error set (or on time-out, with error
    // empty). timeout_ms negative: wait as long as it takes.
    int accept_caller(int timeout_ms, std::string &error);
    void close();

private:
    std::vector<Fd> fds_;
};

// How long a line that lets go waits for the caller to take its last bytes (two seconds unless set
// otherwise, as for a program that has been told to end at once).
int final_drain_ms();
void set_final_drain_ms(int ms);

// A connected, non-blocking TCP socket to host:port, or -1 with error set.
int connect_to(const std::string &host, uint16_t port, std::string &error);

// Lines on a descriptor made by hand: an accepted or connected socket (owned), an inherited one (owned:
// the BBS keeps its own copy), and standard input and output (borrowed).
std::unique_ptr<StreamLine> socket_line(int fd);
std::unique_ptr<StreamLine> descriptor_line(int fd, std::string &error);
std::unique_ptr<StreamLine> stdio_line(int in_fd, int out_fd, std::string &error);

} // namespace host
