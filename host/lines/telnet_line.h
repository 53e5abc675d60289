// The telnet protocol around another line, so that a caller with a telnet client sees a character-mode,
// 8-bit session: the door echoes (WILL ECHO), no go-aheads either way (WILL SGA, DO SGA), binary both
// ways when the client agrees (WILL BINARY, DO BINARY), line mode refused, every other option declined.
//
// From the caller: commands and negotiation are consumed, IAC IAC gives one FFh, subnegotiations are
// dropped whole, and the NUL or LF a client sends after CR is dropped so that Enter reaches the door as
// one CR. To the caller: FFh goes out as IAC IAC, and CR as CR NUL until binary transmission is agreed.
#pragma once

#include <deque>
#include <memory>

#include "pc/line.h"

struct telnet_t;
union telnet_event_t;

namespace host {

class TelnetLine : public pc::Line {
public:
    explicit TelnetLine(std::unique_ptr<pc::Line> inner);
    ~TelnetLine() override;
    TelnetLine(const TelnetLine &) = delete;
    TelnetLine &operator=(const TelnetLine &) = delete;

    pc::Line &inner() { return *inner_; }
    // Whether the caller sends binary (it agreed WILL BINARY), and whether we do (it agreed DO BINARY).
    bool binary_from_caller() const { return binary_in_; }
    bool binary_to_caller() const { return binary_out_; }

    uint8_t modem_status() override { return inner_->modem_status(); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    int receive(pc::Time now) override;
    bool can_send() override;
    void send(uint8_t byte) override;
    bool paced() const override { return inner_->paced(); }
    size_t waiting() const override { return decoded_.size() + inner_->waiting(); }
    pc::Time next_event(pc::Time now) override { return inner_->next_event(now); }
    bool has_own_events() const override { return inner_->has_own_events(); }
    void add_pollfds(std::vector<pollfd> &fds) override { inner_->add_pollfds(fds); }
    void host_io() override;

private:
    static void on_event(telnet_t *telnet, telnet_event_t *event, void *self);
    void feed(uint8_t b);
    void to_parser(uint8_t b);
    void data_from_caller(const char *p, size_t n);
    void flush();

    // Where the input stands as the subnegotiation filter in front of the parser sees it.
    enum class Input { Data, Iac, Option, Sub, SubIac };

    std::unique_ptr<pc::Line> inner_;
    telnet_t *telnet_ = nullptr;
    std::deque<uint8_t> decoded_; // for the door
    std::deque<uint8_t> pending_; // for the caller, waiting until the inner line takes it
    Input input_ = Input::Data;
    bool after_cr_ = false;
    bool binary_in_ = false, binary_out_ = false;
};

} // namespace host
