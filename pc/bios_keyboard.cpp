// INT 16h on the BIOS keyboard buffer: 15 keys, each the (scan code, character) pair as one AX value.
#include "pc/machine.h"

namespace pc {

KeyboardBios::KeyboardBios(Machine &machine) : m_(machine) {}

void KeyboardBios::reset() {
    head_ = count_ = 0;
    break_flag = false;
    tick_count = 0;
    midnight = 0;
}

bool KeyboardBios::push(uint16_t key) {
    if (count_ == KEY_BUFFER_SIZE) {
        // The ROM beeps at a key it has no room for, and the key is lost.
        if (Console *console = m_.console()) console->bell();
        return false;
    }
    keys_[(head_ + count_) % KEY_BUFFER_SIZE] = key;
    ++count_;
    return true;
}

uint16_t KeyboardBios::peek() const { return count_ ? keys_[head_] : 0; }

uint16_t KeyboardBios::pop() {
    if (!count_) return 0;
    uint16_t key = keys_[head_];
    head_ = (head_ + 1) % KEY_BUFFER_SIZE;
    --count_;
    if (Console *console = m_.console()) console->key_taken(*this);
    return key;
}

void Console::type(KeyboardBios &keyboard, uint16_t key) {
    if (typeahead_.empty() && keyboard.count() < KEY_BUFFER_SIZE) {
        keyboard.push(key);
        return;
    }
    if (typeahead_.size() >= TYPEAHEAD_LIMIT) {
        bell();
        return;
    }
    typeahead_.push_back(key);
    key_taken(keyboard);
}

void Console::key_taken(KeyboardBios &keyboard) {
    while (!typeahead_.empty() && keyboard.count() < KEY_BUFFER_SIZE) {
        keyboard.push(typeahead_.front());
        typeahead_.pop_front();
    }
}

void KeyboardBios::int16(pc_regs &r) {
    Machine &m = Machine::current();
    KeyboardBios &k = m.keyboard;
    // The ROM turns interrupts on at once so that keys and ticks go on arriving while it waits; its IRET
    // gives the caller's flags back, also to a hook that chained here with a plain call.
    uint16_t entry_flags = m.flags();
    m.sti();
    switch (r.ah()) {
    case KEYBOARD_READ:
        while (k.count() == 0) m.idle();
        r.ax = k.pop();
        break;
    case KEYBOARD_STATUS:
        // A program polling for keys sleeps here until something happens instead of spinning: this is
        // what lets an idle door cost no CPU, and virtual time move on to the next event.
        if (k.count() == 0) m.idle_poll();
        else m.drop_idle_deadline();
        if (k.count() == 0) {
            r.set_zf(true);
        } else {
            r.set_zf(false);
            r.ax = k.peek();
        }
        break;
    default: break;
    }
    m.restore_flags(entry_flags);
}

} // namespace pc
