// Single-key answers and menus, door_printf's formats and colour codes, and prompts that keep the case.
#include <cstring>

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class Keys : public DoorCall {
protected:
    Keys() {
        remote_call();
        caller_info.minutes_left_at_start = 60;
        time_stamp_start();
        door_color(7);
        sent();
    }
};

TEST_F(Keys, OnlyAKeyOfTheSetEndsTheWaitAndExtendedKeysNeverMatch) {
    struct Case {
        const char *keys;
        int16_t any_case;
        std::string caller;
        uint16_t local_key; // typed first, when not 0
        int16_t result;
    } cases[] = {
        {"ABC", 1, "xb", 0, 'B'}, // any case, given as the set spells it
        {"ABC", 0, "bC", 0, 'C'}, // exact case
        {"abc", 1, "B", 0, 'b'},
        {"ABC\r", 1,
         "\x1b[A"
         "\x1b[1;5C"
         "\x1bOB"
         "c",
         0, 'C'},                                             // arrows, one with parameters, SS3
        {"ABC\r", 1, std::string("\0\x48", 2) + "a", 0, 'A'}, // the caller's two-byte key is no Enter
        {"HK\r", 1, "k", 0x2300, 'K'},                        // a local Alt-H-like key with no character
        {"PQ", 1,
         "\x1bp"
         "q",
         0, 'Q'}, // ESC p: the caller's Alt-P
        {"\r", 1, "\r", 0, '\r'},
    };
    for (const Case &c : cases) {
        if (c.local_key) keys.key_at(0, c.local_key);
        line.send_at(m.now() + ms(300), c.caller);
        EXPECT_EQ(door_wait_key_of(c.keys, c.any_case), c.result) << c.keys << " after \"" << c.caller << "\"";
        EXPECT_EQ(com_rx_count(), 0);
    }
    EXPECT_EQ(sent(), "") << "the wait echoes nothing";
}

TEST_F(Keys, ALoneEscapeIsAKeyOnceNothingFollowsIt) {
    line.send("\x1b");
    EXPECT_EQ(door_wait_key_of("\x1bQ", 1), 27);
    line.send("\x1b[Bq");
    EXPECT_EQ(door_wait_key_of("\x1bQ", 1), 'Q');
}

TEST_F(Keys, TheWaitEndsEmptyWhenTheCarrierGoes) {
    line.send_at(seconds(2), "x");
    line.drop_carrier_at(seconds(3));
    EXPECT_EQ(door_wait_key_of("Y", 1), 0);
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(call_ending, 1);
}

TEST_F(Keys, TheWaitEndsEmptyAtTheKeyboardTimeout) {
    EXPECT_EQ(door_wait_key_of("Y", 1), 0);
    EXPECT_EQ(keyboard_timeout, 1);
    EXPECT_GE(m.now(), minutes(5));
}

TEST_F(Keys, YesNoTakesOneKeyOrEnterForTheDefault) {
    struct Case {
        std::string typed;
        int16_t default_yes;
        int16_t yes;
        const char *echo;
    } cases[] = {{"y", 0, 1, "Yes"}, {"N", 1, 0, "No"}, {"x\r", 1, 1, "Yes"}, {"\r", 0, 0, "No"}};
    for (const Case &c : cases) {
        line.send_at(m.now(), c.typed);
        EXPECT_EQ(door_ask_yes_no_key("Play again? ", c.default_yes), c.yes) << c.typed;
        std::string prompt = c.default_yes ? "(Y/n)? " : "(y/N)? ";
        EXPECT_EQ(sent(),
                  std::string(colour_table[14]) + "Play again? " + colour_table[10] + prompt + colour_table[7] + c.echo)
            << c.typed;
    }
}

TEST_F(Keys, AMenuDrawsItsItemsAndAHotKeyChoosesAtOnce) {
    const door_menu_item items[] = {{'P', "Play"}, {'H', "High scores"}, {'Q', "Quit"}};
    line.send("\x1b[Dxh");
    EXPECT_EQ(door_menu("Main menu", items, 3), 'H');
    std::string c14 = colour_table[14], c11 = colour_table[11], c10 = colour_table[10], c7 = colour_table[7];
    EXPECT_EQ(sent(), c14 + "Main menu\r\n" + c11 + "  (P)" + c10 + " Play\r\n" + c11 + "  (H)" + c10 +
                          " High scores\r\n" + c11 + "  (Q)" + c10 + " Quit\r\n" + c14 + "Your choice? " + c7 +
                          "H\r\n");
    EXPECT_EQ(row(4), "Your choice? H");
}

TEST_F(Keys, PromptsKeepTheCaseTypedWhenTheDoorAsks) {
    line.send("Jane Doe\r");
    door_ask("Name", "? ");
    EXPECT_STREQ(line_buffer, "JANE DOE") << "the seed's prompts upper-case";
    keep_answer_case = 1;
    line.send("Jane Doe\r");
    door_ask("Name", "? ");
    EXPECT_STREQ(line_buffer, "Jane Doe");
    // The yes/no and More answers are still read in upper case.
    line.send("y\r");
    door_ask_yes_no("Sure? ", 0);
    EXPECT_STREQ(line_buffer, "Y");
    line.send("ns\r");
    EXPECT_EQ(door_more(), 0);
}

class Printf : public Keys {};

TEST_F(Printf, FormatsWithColourCodesToAnAnsiCaller) {
    std::string c14 = colour_table[14], c10 = colour_table[10], c7 = colour_table[7];
    EXPECT_EQ(door_printf("`14Score: `10%5d`07 pts", 42), 16);
    EXPECT_EQ(sent(), c14 + "Score: " + c10 + "   42" + c7 + " pts");
    EXPECT_EQ(row(0), "Score:    42 pts");
    EXPECT_EQ(attr(0, 0), 14);
    EXPECT_EQ(attr(0, 7), 10);
    EXPECT_EQ(attr(0, 13), 7);
    door_printf("%-6s|%.*s|%c%%|%+04d", "ab", 2, "xyz", 'Z', 7);
    EXPECT_EQ(sent(), "ab    |xy|Z%|+007");
    door_printf("%lu %lld %x %.2f %hd %zu", 4000000000UL, -5LL, 255u, 2.5, short(-3), size_t(9));
    EXPECT_EQ(sent(), "4000000000 -5 ff 2.50 -3 9");
    // Codes only from the format: a caller's text keeps its backquotes; `` and `99 are text.
    EXPECT_EQ(door_printf("%s ``14 `99`", "`14x"), 13);
    EXPECT_EQ(sent(), "`14x `14 `99`");
}

TEST_F(Printf, APlainCallerGetsTheTextAndTheLocalPageTheColours) {
    caller_info.ansi_on = 0;
    door_printf("`12Alert:`07 %d left", 3);
    EXPECT_EQ(sent(), "Alert: 3 left");
    EXPECT_EQ(attr(0, 0), 7) << "no ANSI: door_color gives 7 on both sides";
}

TEST_F(Printf, TextIsCutAtTheLineLengthAndNothingAfterTheCutIsSent) {
    std::string long_text(300, 'a');
    EXPECT_EQ(door_printf("%s`14tail", long_text.c_str()), DOOR_PRINTF_MAX);
    EXPECT_EQ(sent(), std::string(DOOR_PRINTF_MAX, 'a'));
    std::string fill(250, 'b');
    EXPECT_EQ(door_printf("%s`14%d", fill.c_str(), 1234567), DOOR_PRINTF_MAX);
    EXPECT_EQ(sent(), fill + colour_table[14] + "12345");
}

} // namespace
} // namespace door_unit
