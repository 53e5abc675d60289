// The sysop's end of the machine: something that shows the video page and types keys into the BIOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "pc/devices.h"

namespace pc {

class KeyboardBios;

class Console : public TimedDevice {
public:
    // A program run with exec takes the terminal over, and gives it back.
    virtual void suspend() {}
    virtual void resume() {}
    // Between suspend() and resume(): the terminal the program works on (its keys are read here), or -1
    // for the machine's own standard descriptors; and where that terminal takes output, when that is
    // another descriptor.
    virtual int child_terminal() { return -1; }
    virtual int child_terminal_output() { return child_terminal(); }
    // A connection that hangs up when whoever lent the terminal goes (the program's shell is then hung
    // up as if the terminal had gone), or -1. Only watched, never read.
    virtual int child_terminal_owner() { return -1; }
    // BEL through the teletype.
    virtual void bell() {}
    // Show the page as it stands now (before the machine sleeps, and at the end).
    virtual void flush() {}
    // The machine is about to sleep and the console's own event (a page held back by a redraw interval)
    // is the first thing it would wake for: the console may show that page now instead, and say so, so
    // that the sleep does not end only to draw it.
    virtual bool show_held_page() { return false; }

    Time next_event() override { return NEVER; }
    void advance(Time) override {}

    // A key the sysop typed. It goes into the BIOS keyboard buffer; keys that come faster than the
    // program takes them (a paste) wait here, in order, and move into the buffer as it empties. A key
    // that finds TYPEAHEAD_LIMIT keys waiting is lost with a bell, as the ROM loses a key it has no
    // room for.
    void type(KeyboardBios &keyboard, uint16_t key);
    // The program took a key from the buffer: the oldest waiting key takes its place.
    void key_taken(KeyboardBios &keyboard);
    size_t typeahead() const { return typeahead_.size(); }
    static constexpr size_t TYPEAHEAD_LIMIT = 4096;

private:
    std::deque<uint16_t> typeahead_;
};

} // namespace pc
