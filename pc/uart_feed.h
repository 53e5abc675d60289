// How a host line's bytes reach a UART's receiver: the ring of arrival stamps, the typing batches and the
// backlog cap. A host line (a socket, a pipe, a pty) has no time of its own: its bytes are stamped with
// the machine's time as the host takes them in, and each reaches the receiver no earlier than that, back
// to back behind the one before.
#pragma once

#include <algorithm>
#include <cstddef>

#include "pc/time.h"

namespace pc {

class HostFeed {
public:
    void reset() {
        count_ = 0;
        back_to_back_ = 0;
        hold_until_ = 0;
    }

    // count bytes came in from the host at time at.
    void stamp(size_t count, Time at) {
        if (count_ == FEEDS) { // merged into the newest: those bytes count as come in with it
            Feed &f = feeds_[(head_ + FEEDS - 1) % FEEDS];
            f.count += count;
            f.at = at;
            return;
        }
        feeds_[(head_ + count_++) % FEEDS] = {count, at};
    }
    // When the last of the next count bytes taken from the line came in (0: before any stamp).
    Time arrival_of(size_t count) {
        Time at = 0;
        while (count && count_) {
            Feed &f = feeds_[head_];
            size_t k = std::min(count, f.count);
            f.count -= k;
            count -= k;
            at = f.at;
            if (!f.count) {
                head_ = (head_ + 1) % FEEDS;
                --count_;
            }
        }
        return at;
    }

    // A machine that could not look for a while (a host busy with other work) is not given the whole
    // backlog at once, to be served while the program gets no time to take it: a byte reaches the
    // receiver at most BACKLOG_CHARS character times before the host's present, the others having waited
    // at the host meanwhile, as they do for a receiver nobody serves.
    static Time backlog_capped(Time at, Time host_now, Time char_time) {
        Time most = Time(BACKLOG_CHARS) * char_time;
        return host_now > most ? std::max(at, host_now - most) : at;
    }

    // A caller typing without pause (TYPING_RUN bytes back to back): an idle machine on the real clock
    // takes the bytes from the host a batch at a time, in character times: at first after HOLD_CHARS,
    // then whenever those taken in are about to run out, at most BATCH_CHARS at once.
    bool typing() const { return back_to_back_ >= TYPING_RUN; }
    // The line had nothing at time t (the receiver's last slot began at rx_slot): while a caller types
    // on, the host's input gathers for a while; found empty after that pause, the typing has stopped.
    void found_empty(Time t, Time rx_slot, Time char_time, bool batching) {
        if (batching && !hold_until_) {
            hold_until_ = std::max(t, rx_slot) + HOLD_CHARS * char_time;
        } else if (hold_until_ && t >= hold_until_) {
            back_to_back_ = 0;
            hold_until_ = 0;
        }
    }
    // A byte taken that lands at held_at and came in at arrival: back to back when it starts as the last
    // ended, or when it gathered during a typing pause.
    void taken(Time held_at, Time arrival, Time rx_slot, Time char_time) {
        bool after_pause = hold_until_ && arrival <= hold_until_ + char_time;
        if (held_at <= rx_slot + char_time / 2 || after_pause) ++back_to_back_;
        else back_to_back_ = 1;
        hold_until_ = 0;
    }
    // While typing: when the machine next takes a batch from the host. from is when the receiver is next
    // free, waiting the bytes the line holds for it.
    Time batch_at(Time from, size_t waiting, Time char_time) const {
        if (hold_until_) return hold_until_;
        // None taken in yet: those the host gathers meanwhile are taken after a pause.
        size_t count = std::min<size_t>(waiting, BATCH_CHARS);
        return from + Time(count ? count : HOLD_CHARS) * char_time;
    }

private:
    static constexpr unsigned TYPING_RUN = 3;
    static constexpr unsigned HOLD_CHARS = 12;
    static constexpr unsigned BATCH_CHARS = 16;
    static constexpr unsigned BACKLOG_CHARS = 32;

    struct Feed {
        size_t count;
        Time at;
    };
    static constexpr unsigned FEEDS = 32;
    Feed feeds_[FEEDS] = {};
    unsigned head_ = 0, count_ = 0;
    // Bytes that came back to back, and while a caller types so, the end of the pause in which the host's
    // input is left to gather (0: none).
    unsigned back_to_back_ = 0;
    Time hold_until_ = 0;
};

} // namespace pc
