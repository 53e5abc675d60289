// The deterministic harness: a scripted caller on a COM port, a scripted sysop at the keyboard, a trace
// of port accesses, and the local page as text. Everything runs on the machine's virtual clock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/line.h"
#include "pc/machine.h"

namespace harness {

using pc::Time;

constexpr Time us(uint64_t n) { return Time(n) * 1000; }
constexpr Time ms(uint64_t n) { return Time(n) * pc::NS_PER_MS; }
constexpr Time seconds(uint64_t n) { return Time(n) * pc::NS_PER_SECOND; }
constexpr Time minutes(uint64_t n) { return seconds(n * 60); }

// A caller's modem on the far end of a port: bytes arrive at given times, the modem lines are raised and
// dropped at given times, and everything the UART sends is kept with the time it left.
class ScriptedLine : public pc::Line {
public:
    // Connected by default: DCD, DSR and CTS on.
    ScriptedLine();

    // Bytes the caller sends, available from time t on (in order after anything scripted before).
    void send_at(Time t, const std::string &bytes);
    void send(const std::string &bytes) { send_at(0, bytes); }
    // The caller's modem signals (LINE_DCD | LINE_CTS | LINE_DSR | LINE_RI) from time t on.
    void signals_at(Time t, uint8_t bits);
    void drop_carrier_at(Time t) { signals_at(t, uint8_t(signals_after(t) & ~pc::LINE_DCD)); }
    void drop_cts_at(Time t) { signals_at(t, uint8_t(signals_after(t) & ~pc::LINE_CTS)); }
    void raise_cts_at(Time t) { signals_at(t, uint8_t(signals_after(t) | pc::LINE_CTS)); }
    // Refuse bytes for a while (a slow far end).
    void block_sending(bool blocked) { blocked_ = blocked; }

    // What the door sent, and when each byte left the UART.
    std::string received;
    std::vector<Time> received_at;
    // DTR and RTS as the modem sees them, with their history (time, dtr, rts).
    bool dtr = false, rts = false;
    struct ControlChange {
        Time at;
        bool dtr, rts;
    };
    std::vector<ControlChange> control_history;
    // Bytes scripted but not yet taken by the UART.
    size_t pending() const { return input_.size(); }

    uint8_t modem_status() override;
    void set_modem_control(bool dtr_on, bool rts_on) override;
    int receive(Time now) override;
    bool can_send() override { return !blocked_; }
    void send(uint8_t byte) override;
    Time next_event(Time now) override;

private:
    uint8_t signals_after(Time t) const;
    struct Byte {
        Time at;
        uint8_t value;
    };
    struct Signals {
        Time at;
        uint8_t bits;
    };
    std::deque<Byte> input_;
    std::vector<Signals> signals_;
    // A change scripted for a time already reached, not yet seen by the UART.
    bool unseen_change_ = false;
    bool blocked_ = false;
};

// The sysop at the local keyboard: keys typed at given times into the BIOS buffer.
class ScriptedKeyboard : public pc::Console {
public:
    explicit ScriptedKeyboard(pc::Machine &m);
    ~ScriptedKeyboard() override;
    // A key as the BIOS gives it (scan code << 8 | character), typed at time t.
    void key_at(Time t, uint16_t key);
    // Text typed at time t, one key per character (with US scan codes; '\r' is Enter), step apart.
    void type_at(Time t, const std::string &text, Time step = ms(100));
    Time next_event() override;
    void advance(Time now) override;
    int bells = 0;
    void bell() override { ++bells; }

private:
    pc::Machine &m_;
    std::deque<std::pair<Time, uint16_t>> keys_;
};

// The BIOS key for an ASCII character, with its US-layout scan code.
uint16_t ascii_key(char c);

constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_CTRL_C = 0x2E03;
constexpr uint16_t KEY_F(int n) { return uint16_t((0x3A + n) << 8); }

// Port accesses as they happen.
class PortTrace {
public:
    explicit PortTrace(pc::Machine &m, uint16_t first = 0, uint16_t last = 0xFFFF);
    ~PortTrace();
    struct Access {
        bool write;
        uint16_t port;
        uint8_t value;
        bool operator==(const Access &) const = default;
    };
    std::vector<Access> accesses;
    void clear() { accesses.clear(); }
    // "W 3F9 0D", "R 3FA C1", one per line.
    std::string text() const;

private:
    pc::Machine &m_;
    uint16_t first_, last_;
};

inline PortTrace::Access W(uint16_t port, uint8_t value) { return {true, port, value}; }
inline PortTrace::Access R(uint16_t port, uint8_t value) { return {false, port, value}; }

// The local page: a row's text with trailing blanks removed, the whole page, a cell's attribute.
std::string page_row(const pc::Machine &m, int row);
std::string page_text(const pc::Machine &m);
uint8_t page_attr(const pc::Machine &m, int row, int col);

} // namespace harness
