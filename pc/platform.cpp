// The door's platform calls, on the machine that is switched on.
#include "pc/machine.h"

using pc::Machine;

uint8_t pc_in(uint16_t port) { return Machine::current().in(port); }
void pc_out(uint16_t port, uint8_t value) { Machine::current().out(port, value); }
void pc_cli() { Machine::current().cli(); }
void pc_sti() { Machine::current().sti(); }
uint16_t pc_save_flags() {
    Machine &m = Machine::current();
    m.interrupt_point();
    return m.flags();
}
void pc_restore_flags(uint16_t flags) { Machine::current().restore_flags(flags); }
void pc_int(uint8_t n, pc_regs &r) { Machine::current().interrupt(n, r); }
void pc_delay(unsigned ms) { Machine::current().delay(pc::Time(ms) * pc::NS_PER_MS); }
int16_t pc_delay_until(unsigned ms, int16_t (*done)(uint32_t us)) {
    Machine &m = Machine::current();
    // On the virtual clock a host's line moves bytes in no machine time at all, however slowly its far
    // end takes them: the time a wait took tells nothing there, and the wait is pc_delay's.
    return m.delay(pc::Time(ms) * pc::NS_PER_MS, m.virtual_clock() ? nullptr : done) ? 1 : 0;
}
void pc_set_tick_counter(pc_vector handler, pc_tick_counter counter) {
    Machine::current().set_tick_counter(handler, counter);
}
uint16_t pc_chain_ticks(pc_vector previous, uint16_t n) { return Machine::current().chain_ticks(previous, n); }
int16_t pc_idle_sleeps() { return Machine::current().sleeps_between_ticks() ? 1 : 0; }
void pc_idle_deadline(uint32_t ms) {
    Machine &m = Machine::current();
    m.set_idle_deadline(m.now() + pc::Time(ms) * pc::NS_PER_MS);
}
void pc_idle_tick_deadline(uint16_t n) {
    Machine &m = Machine::current();
    if (n > 0) m.set_idle_deadline(m.timer.nth_rise(n));
}
void *pc_alloc(size_t size) { return Machine::current().alloc(size); }
void pc_release(void *block) { Machine::current().release(block); }
void pc_note(const char *text) {
    Machine &m = Machine::current();
    if (m.note && text) m.note(text);
}
int16_t pc_log_line(const char *path, const char *const *pairs, int16_t count) {
    Machine &m = Machine::current();
    m.interrupt_point();
    if (!m.log_line || !path || !path[0] || count < 0 || (count > 0 && !pairs)) return 0;
    return m.log_line(path, pairs, count) ? 1 : 0;
}
const char *pc_getenv(const char *name) {
    Machine &m = Machine::current();
    m.interrupt_point();
    return m.dos.getenv(name);
}
