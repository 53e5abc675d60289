#include "host/console_protocol.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace host::console_protocol {

void encode(std::vector<uint8_t> &out, uint8_t type, const uint8_t *payload, size_t length) {
    out.push_back(type);
    out.push_back(uint8_t(length & 0xFF));
    out.push_back(uint8_t(length >> 8));
    if (length) out.insert(out.end(), payload, payload + length);
}

void encode_page(std::vector<uint8_t> &out, const pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int cursor_row,
                 int cursor_col) {
    uint8_t payload[PAGE_SIZE];
    size_t i = 0;
    for (int r = 0; r < pc::SCREEN_ROWS; ++r)
        for (int c = 0; c < pc::SCREEN_COLS; ++c) {
            payload[i++] = cells[r][c].ch;
            payload[i++] = cells[r][c].attr;
        }
    payload[i++] = uint8_t(cursor_row);
    payload[i++] = uint8_t(cursor_col);
    encode(out, PAGE, payload, sizeof payload);
}

void encode_key(std::vector<uint8_t> &out, uint16_t key) {
    const uint8_t payload[2] = {uint8_t(key & 0xFF), uint8_t(key >> 8)};
    encode(out, KEY, payload, sizeof payload);
}

void encode_info(std::vector<uint8_t> &out, const Info &info) {
    std::vector<uint8_t> payload;
    for (const std::string *text : {&info.node, &info.caller, &info.door}) {
        // A text stops at its first NUL: a NUL inside would end it early on the other side.
        std::string t = text->substr(0, text->find('\0'));
        if (t.size() > 255) t.resize(255);
        payload.insert(payload.end(), t.begin(), t.end());
        payload.push_back(0);
    }
    payload.push_back(uint8_t(info.minutes & 0xFF));
    payload.push_back(uint8_t(info.minutes >> 8));
    payload.push_back(info.attached ? 1 : 0);
    encode(out, INFO, payload.data(), payload.size());
}

bool decode_info(const Message &m, Info &info) {
    if (m.type != INFO) return false;
    size_t i = 0;
    for (std::string *text : {&info.node, &info.caller, &info.door}) {
        size_t end = i;
        while (end < m.payload.size() && m.payload[end] != 0) ++end;
        if (end == m.payload.size()) return false;
        text->assign(m.payload.begin() + long(i), m.payload.begin() + long(end));
        i = end + 1;
    }
    if (m.payload.size() != i + 3) return false;
    info.minutes = uint16_t(m.payload[i] | m.payload[i + 1] << 8);
    info.attached = m.payload[i + 2] != 0;
    return true;
}

bool send_terminal(int socket, int terminal) {
    std::vector<uint8_t> bytes;
    encode(bytes, TERMINAL);
    iovec iov{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &terminal, sizeof terminal);
    ssize_t n;
    do n = sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes.size());
}

void Reader::feed(const uint8_t *data, size_t length) {
    if (!malformed_) buffer_.insert(buffer_.end(), data, data + length);
}

bool Reader::next(Message &out) {
    if (malformed_ || buffer_.size() < HEADER_SIZE) return false;
    size_t length = size_t(buffer_[1]) | size_t(buffer_[2]) << 8;
    if (length > MAX_PAYLOAD) {
        malformed_ = true;
        buffer_.clear();
        return false;
    }
    if (buffer_.size() < HEADER_SIZE + length) return false;
    out.type = buffer_[0];
    out.payload.assign(buffer_.begin() + HEADER_SIZE, buffer_.begin() + long(HEADER_SIZE + length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(HEADER_SIZE + length));
    return true;
}

bool decode_page(const Message &m, pc::Cell (&cells)[pc::SCREEN_ROWS][pc::SCREEN_COLS], int &cursor_row,
                 int &cursor_col) {
    if (m.type != PAGE || m.payload.size() != PAGE_SIZE) return false;
    size_t i = 0;
    for (int r = 0; r < pc::SCREEN_ROWS; ++r)
        for (int c = 0; c < pc::SCREEN_COLS; ++c) {
            cells[r][c].ch = m.payload[i++];
            cells[r][c].attr = m.payload[i++];
        }
    cursor_row = m.payload[i++];
    cursor_col = m.payload[i++];
    return true;
}

} // namespace host::console_protocol
