// The "utf8" option: a caller on a UTF-8 terminal sees the PC's character set as the glyphs a PC shows.
// Every byte from 80h up leaves as the UTF-8 of its CP437 glyph; bytes below 80h (text, CR, LF, BEL, ESC
// and the ANSI sequences) leave as they are. The caller's input reaches the door exactly as typed.
#pragma once

#include <deque>
#include <memory>

#include "pc/line.h"

namespace host {

class Utf8Line : public pc::Line {
public:
    explicit Utf8Line(std::unique_ptr<pc::Line> inner) : inner_(std::move(inner)) {}

    pc::Line &inner() { return *inner_; }

    uint8_t modem_status() override { return inner_->modem_status(); }
    void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
    int receive(pc::Time now) override { return inner_->receive(now); }
    // A character's bytes go out together: none is taken while the last one's are still waiting.
    bool can_send() override;
    void send(uint8_t byte) override;
    bool paced() const override { return inner_->paced(); }
    size_t waiting() const override { return inner_->waiting(); }
    bool has_own_events() const override { return inner_->has_own_events(); }
    pc::Time next_event(pc::Time now) override { return inner_->next_event(now); }
    void add_pollfds(std::vector<pollfd> &fds) override { inner_->add_pollfds(fds); }
    void host_io() override;

private:
    void flush();

    std::unique_ptr<pc::Line> inner_;
    std::deque<uint8_t> pending_;
};

} // namespace host
