// The PORT option on the command line: which address and IRQ a sysop's option gives, and which options
// stop the door with the usage message.

#include <cstring>

#include "tests/serial/serial_fixture.h"

namespace serial_test {
namespace {

class PortOption : public SerialCall {};

struct OptionCase {
    const char *first;
    const char *second;
    bool valid;
    uint16_t base;
    uint8_t vector;
    uint8_t irq_mask;
};

const OptionCase option_cases[] = {
    {"PORT:03F8:4", "", true, 0x3F8, 0x0C, 0x10},
    {"", "port:2f8:3", true, 0x2F8, 0x0B, 0x08},    // upper-cased before the search
    {"PORT:3F8:4", "", true, 0x3F8, 0x0C, 0x10},    // three digits
    {"PORT:003F8:4", "", true, 0x003F, 0x0C, 0x10}, // five digits: the first four count
    {"PORT:02E8:7", "", true, 0x2E8, 0x0F, 0x80},
    {"PORT:03E8:2", "", true, 0x3E8, 0x0A, 0x04},
    {"PORT:2E8:3", "PORT:3F8:4", true, 0x2E8, 0x0B, 0x08}, // both strings: the first wins
    {nullptr, "PORT:3F8:4", true, 0x3F8, 0x0C, 0x10},      // a null text is empty
    {"PORT:03F8", "", false, 0, 0, 0},                     // one colon
    {"PORT:03F8:4:1", "", false, 0, 0, 0},                 // three colons
    {"PORT:03F8:9", "", false, 0, 0, 0},                   // IRQ outside 0-7
    {"PORT:03F8:0", "", false, 0, 0, 0},                   // the timer's IRQ
    {"PORT:03F8:1", "", false, 0, 0, 0},                   // the keyboard's IRQ
    {"PORT:03F8:", "", false, 0, 0, 0},                    // an empty IRQ reads as 0
    {"PORT:03F8:x", "", false, 0, 0, 0},
    {"PORT:03F8:10", "", false, 0, 0, 0},
    {"PORT:03F8:4xxxx:", "", true, 0x3F8, 0x0C, 0x10}, // a third colon past 15 characters
    {"PORT:03F8xxxxxx:4", "", false, 0, 0, 0},         // the second colon past 15 characters
    {"PORT:03F8:45", "", false, 0, 0, 0},              // two IRQ digits: 45
    {"PORT:03F8:456", "", false, 0, 0, 0},
    {"PORT:3F8:034", "", true, 0x3F8, 0x0B, 0x08}, // IRQ field cut to two digits: 03
};

TEST_F(PortOption, GivesTheAddressAndIrqOrTheUsageError) {
    for (const auto &c : option_cases) {
        SCOPED_TRACE(std::string(c.first ? c.first : "(null)") + " / " + c.second);
        com_reset();
        caller_info.local_mode = c.valid ? 1 : 0; // a valid option clears it, an error sets it
        EXPECT_EQ(com_parse_port_option(c.first, c.second), c.valid);
        EXPECT_EQ(caller_info.local_mode, c.valid ? 0 : 1);
        if (c.valid) {
            EXPECT_EQ(com_port.base, c.base);
            EXPECT_EQ(com_port.vector, c.vector);
            EXPECT_EQ(com_port.irq_mask, c.irq_mask);
            EXPECT_EQ(com_port.port_override, 1);
        } else {
            EXPECT_EQ(com_port.port_override, 0);
        }
    }
}

TEST_F(PortOption, WithoutTheOptionNothingChanges) {
    caller_info.local_mode = 1;
    EXPECT_TRUE(com_parse_port_option("C:\\BBS\\USERS", nullptr));
    EXPECT_TRUE(com_parse_port_option(nullptr, nullptr));
    // Text beyond the first 15 characters is not seen.
    EXPECT_TRUE(com_parse_port_option("ABCDEFGHIJKLMNOPORT:3F8:4", ""));
    EXPECT_EQ(caller_info.local_mode, 1);
    EXPECT_EQ(com_port.port_override, 0);
    EXPECT_EQ(com_port.base, 0);
}

TEST_F(PortOption, UsageErrorIsShownOnTheLocalScreen) {
    EXPECT_FALSE(com_parse_port_option("PORT:3F8:9", ""));
    EXPECT_EQ(harness::page_row(m, 0), "Error in \"PORT\" usage: PORT:03F8:4");
    // A line feed without a carriage return: the cursor is on the next row, not at its start.
    EXPECT_EQ(m.video.cursor_row, 1);
    EXPECT_EQ(m.video.cursor_col, 34);
}

TEST_F(PortOption, OverridesThePortNumberOfTheDropFile) {
    // The caller record says COM4, the option says COM1's address and IRQ 4.
    ASSERT_TRUE(com_parse_port_option("PORT:03F8:4", ""));
    caller_info.port_number = 4;
    com_open(4);
    EXPECT_EQ(com_port.active, 1);
    EXPECT_EQ(m.vector(0x0C), com_isr);
    EXPECT_EQ(m.pic.imr() & IRQ4_BIT, 0);
    com_putc('A');
    wait(ms(10));
    EXPECT_EQ(line.received, "A");
    com_close();
}

} // namespace
} // namespace serial_test
