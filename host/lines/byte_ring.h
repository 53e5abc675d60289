// A fixed-size ring of bytes, for a line's buffers between the host and the UART: bytes go in at the
// back and out at the front, and reads and writes to descriptors work on its contiguous runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace host {

class ByteRing {
public:
    explicit ByteRing(size_t capacity) : buf_(capacity) {}

    size_t size() const { return count_; }
    size_t capacity() const { return buf_.size(); }
    size_t room() const { return buf_.size() - count_; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == buf_.size(); }
    void clear() { head_ = count_ = 0; }

    bool push(uint8_t b) {
        if (full()) return false;
        buf_[(head_ + count_) % buf_.size()] = b;
        ++count_;
        return true;
    }
    // The front byte, or -1 when empty.
    int pop() {
        if (empty()) return -1;
        uint8_t b = buf_[head_];
        drop(1);
        return b;
    }

    // The longest run of bytes in order at the front, and letting n of them go.
    std::pair<const uint8_t *, size_t> front_run() const {
        size_t n = count_ < buf_.size() - head_ ? count_ : buf_.size() - head_;
        return {buf_.data() + head_, n};
    }
    void drop(size_t n) {
        if (n > count_) n = count_;
        head_ = (head_ + n) % buf_.size();
        count_ -= n;
        if (count_ == 0) head_ = 0;
    }

    // The longest run of free space behind the back, and keeping n bytes written into it.
    std::pair<uint8_t *, size_t> back_run() {
        size_t tail = (head_ + count_) % buf_.size();
        size_t n = full() ? 0 : tail >= head_ ? buf_.size() - tail : head_ - tail;
        return {buf_.data() + tail, n};
    }
    void commit(size_t n) {
        if (n > room()) n = room();
        count_ += n;
    }

private:
    std::vector<uint8_t> buf_;
    size_t head_ = 0, count_ = 0;
};

} // namespace host
