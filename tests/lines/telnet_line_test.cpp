// The telnet layer as a caller's client and the door see it, over a line in memory: what is negotiated,
// what the door receives of the caller's bytes, and what goes out for the door's.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host/lines/telnet_line.h"
#include "tests/lines/line_driver.h"

namespace {

using lines_test::bytes;

constexpr uint8_t CARRIER = pc::LINE_DCD | pc::LINE_DSR | pc::LINE_CTS;

// The stream under the telnet layer: what the client sent, and what reached it.
struct MemoryLine : pc::Line {
    std::deque<uint8_t> input;
    std::string output;
    size_t room = size_t(-1); // bytes the client takes before it stops reading
    uint8_t status = CARRIER;
    bool dtr = false, rts = false;

    uint8_t modem_status() override { return status; }
    void set_modem_control(bool d, bool r) override {
        dtr = d;
        rts = r;
    }
    int receive(pc::Time) override {
        if (input.empty()) return -1;
        int b = input.front();
        input.pop_front();
        return b;
    }
    bool can_send() override { return room > 0; }
    void send(uint8_t b) override {
        output += char(b);
        if (room > 0) --room;
    }
    bool paced() const override { return false; }
};

const std::string OFFERS = bytes("\xff\xfb\x01"   // WILL ECHO
                                 "\xff\xfb\x03"   // WILL SGA
                                 "\xff\xfd\x03"   // DO SGA
                                 "\xff\xfb\x00"   // WILL BINARY
                                 "\xff\xfd\x00"); // DO BINARY

class Telnet : public ::testing::Test {
protected:
    Telnet() : wire(new MemoryLine), telnet(std::unique_ptr<pc::Line>(wire)) {}

    // The client sends s; returns what the door gets of it.
    std::string client_sends(const std::string &s) {
        for (unsigned char c : s) wire->input.push_back(c);
        return lines_test::take(telnet);
    }
    // What reached the client since the last look.
    std::string client_got() {
        std::string s = wire->output;
        wire->output.clear();
        return s;
    }
    void agree_binary() {
        client_sends(bytes("\xff\xfd\x00\xff\xfb\x00"));
        ASSERT_TRUE(telnet.binary_to_caller());
        ASSERT_TRUE(telnet.binary_from_caller());
    }

    MemoryLine *wire;
    host::TelnetLine telnet;
};

TEST_F(Telnet, OffersACharacterModeBinarySessionAtOnce) {
    EXPECT_EQ(client_got(), OFFERS);
    EXPECT_FALSE(telnet.binary_to_caller());
}

TEST_F(Telnet, ClientAgreeingToEverythingGetsNoFurtherAnswers) {
    client_got();
    EXPECT_EQ(client_sends(bytes("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00hi")), "hi");
    EXPECT_EQ(client_got(), "");
    EXPECT_TRUE(telnet.binary_to_caller());
    EXPECT_TRUE(telnet.binary_from_caller());
}

TEST_F(Telnet, OptionsOutsideTheSessionAreDeclined) {
    struct Case {
        std::string request, answer;
    };
    const Case cases[] = {
        {bytes("\xff\xfb\x22"), bytes("\xff\xfe\x22")}, // WILL LINEMODE: DONT
        {bytes("\xff\xfd\x22"), bytes("\xff\xfc\x22")}, // DO LINEMODE: WONT
        {bytes("\xff\xfb\x1f"), bytes("\xff\xfe\x1f")}, // WILL NAWS: DONT
        {bytes("\xff\xfd\x18"), bytes("\xff\xfc\x18")}, // DO TTYPE: WONT
        {bytes("\xff\xfb\x01"), bytes("\xff\xfe\x01")}, // WILL ECHO: the client must not echo
        {bytes("\xff\xfd\x56"), bytes("\xff\xfc\x56")}, // DO COMPRESS2: WONT
    };
    client_got();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        EXPECT_EQ(client_sends(c.request), "");
        EXPECT_EQ(client_got(), c.answer);
    }
}

TEST_F(Telnet, ByteFFIsEscapedBothWays) {
    agree_binary();
    client_got();
    EXPECT_EQ(client_sends(bytes("a\xff\xff"
                                 "b")),
              bytes("a\xff"
                    "b"));
    telnet.send(0xFF);
    telnet.send('z');
    EXPECT_EQ(client_got(), bytes("\xff\xff"
                                  "z"));
}

TEST_F(Telnet, EnterReachesTheDoorAsOneCr) {
    struct Case {
        std::string from_client, to_door;
    };
    const Case cases[] = {
        {bytes("a\r\0b"), "a\rb"},
        {"a\r\nb", "a\rb"},
        {"\r\r\n", "\r\r"},
        {"\rx", "\rx"},
        {"\n", "\n"},
        {bytes("\0"), bytes("\0")},
        {bytes("\r\xff\xff"), bytes("\r\xff")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.from_client));
        EXPECT_EQ(client_sends(c.from_client), c.to_door);
        client_sends(bytes("\0")); // ends a CR pair a case may have left open
    }
    // The pair split across two reads is still one CR.
    EXPECT_EQ(client_sends("\r"), "\r");
    EXPECT_EQ(client_sends("\n"), "");
    // In binary mode too: clients send CR LF or CR NUL for Enter either way.
    agree_binary();
    EXPECT_EQ(client_sends("ok\r\n"), "ok\r");
}

TEST_F(Telnet, CrGoesOutAsCrNulUntilBinaryIsAgreed) {
    client_got();
    lines_test::send_text(telnet, "1\r\n");
    EXPECT_EQ(client_got(), bytes("1\r\0\n"));
    client_sends(bytes("\xff\xfd\x00")); // DO BINARY
    lines_test::send_text(telnet, "2\r\n");
    EXPECT_EQ(client_got(), "2\r\n");
    client_sends(bytes("\xff\xfe\x00")); // DONT BINARY
    EXPECT_EQ(client_got(), bytes("\xff\xfc\x00"));
    lines_test::send_text(telnet, "3\r");
    EXPECT_EQ(client_got(), bytes("3\r\0"));
}

TEST_F(Telnet, SubnegotiationsAndCommandsAreConsumed) {
    client_got();
    struct Case {
        std::string from_client, to_door;
    };
    const Case cases[] = {
        // NAWS 80x24, with an escaped FFh inside.
        {bytes("a\xff\xfa\x1f\x00\x50\xff\xff\x18\xff\xf0"
               "b"),
         "ab"},
        // A compression marker: what follows is still plain text.
        {bytes("\xff\xfa\x56\xff\xf0"
               "plain"),
         "plain"},
        // Terminal type, new-environ, status.
        {bytes("\xff\xfa\x18\x00VT100\xff\xf0\xff\xfa\x27\x00\x00USER\x01x\xff\xf0\xff\xfa\x05\x01\xff\xf0"
               "c"),
         "c"},
        // NOP, are-you-there, go-ahead, break, interrupt.
        {bytes("\xff\xf1"
               "d\xff\xf6\xff\xf9\xff\xf3\xff\xf4"
               "e"),
         "de"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.from_client));
        EXPECT_EQ(client_sends(c.from_client), c.to_door);
    }
    EXPECT_EQ(client_got(), "");
}

TEST_F(Telnet, SubnegotiationCutShortByACommandLetsTheCommandCount) {
    client_got();
    EXPECT_EQ(client_sends(bytes("\xff\xfa\x1f\x00\x50\xff\xfb\x22"
                                 "x")),
              "x");
    EXPECT_EQ(client_got(), bytes("\xff\xfe\x22")); // the WILL LINEMODE is answered
}

TEST_F(Telnet, SubnegotiationIsDroppedWholeHoweverLong) {
    client_got();
    for (size_t length : {size_t(4097), size_t(100000)}) {
        SCOPED_TRACE(length);
        std::string s = bytes("\xff\xfa\x18");
        for (size_t i = 0; i < length; ++i) s += "q\r\xff\xff"[i % 4];
        EXPECT_EQ(client_sends(s), "");
        EXPECT_EQ(client_sends(bytes("\xff\xf0"
                                     "after\r")),
                  "after\r");
    }
    EXPECT_EQ(client_got(), "");
}

// A flood of commands is read one byte per character time, as data would be: every byte the caller
// sends costs the line's time, whether or not the door gets anything of it.
TEST_F(Telnet, EveryByteOfACommandTakesACharacterTime) {
    client_got();
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += bytes("\xff\xf1"); // NOP
    flood += "x";
    flood += bytes("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
                   "y");
    for (unsigned char c : flood) wire->input.push_back(c);
    size_t busy = 0;
    EXPECT_EQ(lines_test::take(telnet, &busy), "xy");
    EXPECT_EQ(busy, flood.size() - 2);
    // One byte off the wire per question.
    for (unsigned char c : bytes("\xff\xf1z")) wire->input.push_back(c);
    EXPECT_EQ(telnet.receive(0), pc::LINE_BUSY);
    EXPECT_EQ(wire->input.size(), 2u);
}

TEST_F(Telnet, SlowClientHoldsTheDoorBackAndLosesNothing) {
    agree_binary();
    client_got();
    wire->room = 3;
    ASSERT_TRUE(telnet.can_send());
    telnet.send(0xFF); // both bytes of the escape go
    ASSERT_TRUE(telnet.can_send());
    telnet.send(0xFF); // one goes, one waits
    EXPECT_FALSE(telnet.can_send());
    EXPECT_EQ(client_got(), bytes("\xff\xff\xff"));
    wire->room = 100;
    telnet.host_io();
    EXPECT_TRUE(telnet.can_send());
    telnet.send('!');
    EXPECT_EQ(client_got(), bytes("\xff!"));
}

TEST_F(Telnet, ClientFloodingNegotiationWithoutReadingIsHeldOff) {
    client_got();
    wire->room = 0;
    for (int i = 0; i < 20000; ++i)
        for (unsigned char c : bytes("\xff\xfd\x18")) wire->input.push_back(c);
    EXPECT_EQ(lines_test::take(telnet), "");
    EXPECT_GT(wire->input.size(), 0u) << "input waits while the answers cannot go out";
    wire->room = size_t(-1);
    telnet.host_io();
    EXPECT_GT(client_got().size(), 0u);
}

TEST_F(Telnet, ModemLinesAreTheStreamsOwn) {
    EXPECT_EQ(telnet.modem_status(), CARRIER);
    wire->status = 0;
    EXPECT_EQ(telnet.modem_status(), 0);
    telnet.set_modem_control(true, false);
    EXPECT_TRUE(wire->dtr);
    EXPECT_FALSE(wire->rts);
    EXPECT_FALSE(telnet.paced());
}

} // namespace
