#include "host/lines/utf8_line.h"

#include "host/cp437.h"

namespace host {

void Utf8Line::flush() {
    while (!pending_.empty() && inner_->can_send()) {
        inner_->send(pending_.front());
        pending_.pop_front();
    }
}

bool Utf8Line::can_send() {
    flush();
    return pending_.empty() && inner_->can_send();
}

void Utf8Line::send(uint8_t byte) {
    if (byte < 0x80) {
        pending_.push_back(byte);
    } else {
        for (char c : cp437_to_utf8(byte)) pending_.push_back(uint8_t(c));
    }
    flush();
}

void Utf8Line::host_io() {
    flush();
    inner_->host_io();
    flush();
}

} // namespace host
