// The end of the call as caller and sysop notice it: which farewell, on which side, the modem hung up
// after a lost carrier, and the PCBOARD.SYS that the BBS reads back.

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

const std::string exit_colour_sequence = "\x1b[1;35;40m";
const std::string normal_text = "Returning to system, Please wait...      \r\n";
const std::string logoff_text = "Thanks for calling ...                   \r\n";
const std::string carrier_text = "\r\n\aCARRIER LOST!!";
const std::string timeout_text = "\r\n\aAutomatic disconnect, Keyboard Timeout!";
const std::string sysop_text = "\r\n\aSysop has requested your return to the board...";
const std::string expired_text = "\r\n\a Returning to system, time Expired!";

using Exit = DoorCall;

TEST_F(Exit, FarewellTextsHaveTheirExactLengths) {
    const size_t lengths[] = {43, 17, 42, 50, 38, 43};
    const std::string texts[] = {normal_text, carrier_text, timeout_text, sysop_text, expired_text, logoff_text};
    for (int i = 0; i < EXIT_REASON_COUNT; ++i) {
        EXPECT_EQ(std::string(farewell_messages[i]), texts[i]) << i;
        EXPECT_EQ(texts[i].size(), lengths[i]) << i;
    }
}

struct FarewellCase {
    const char *what;
    int16_t time_expired, keyboard_timeout, sysop_return;
    uint8_t reason_before;
    const std::string *text;
    uint8_t reason_after;
};

TEST_F(Exit, FarewellFollowsTheFlagsTimeFirstThenTimeoutThenSysop) {
    const FarewellCase cases[] = {
        {"nothing set", 0, 0, 0, exit_normal, &normal_text, exit_normal},
        {"sysop", 0, 0, 1, exit_normal, &sysop_text, exit_sysop_return},
        {"timeout and sysop", 0, 1, 1, exit_normal, &timeout_text, exit_keyboard_timeout},
        {"all three", 1, 1, 1, exit_normal, &expired_text, exit_time_expired},
        {"logged off", 0, 0, 0, exit_logoff, &logoff_text, exit_logoff},
        {"sysop over log-off", 0, 0, 1, exit_logoff, &sysop_text, exit_sysop_return},
        {"no such reason", 0, 0, 0, 9, &normal_text, exit_normal},
        {"one past the last reason", 0, 0, 0, EXIT_REASON_COUNT, &normal_text, exit_normal},
    };
    for (const auto &c : cases) {
        door_reset_state();
        line.received.clear();
        m.video.reset();
        remote_call();
        time_expired = c.time_expired;
        keyboard_timeout = c.keyboard_timeout;
        sysop_return = c.sysop_return;
        exit_reason = c.reason_before;
        door_exit();
        m.delay(ms(20));
        EXPECT_EQ(line.received, "\r\n" + exit_colour_sequence + *c.text) << c.what;
        EXPECT_EQ(exit_reason, c.reason_after) << c.what;
    }
}

TEST_F(Exit, LockProgramsBlankIsTheWholeNormalFarewell) {
    remote_call();
    std::snprintf(farewell_normal, sizeof farewell_normal, " ");
    door_exit();
    m.delay(ms(20));
    EXPECT_EQ(line.received, "\r\n" + exit_colour_sequence + " ");
}

TEST_F(Exit, EmptiedNormalFarewellStillEndsTheLineWithoutColourForPlainCallers) {
    remote_call(false);
    farewell_normal[0] = 0;
    door_exit();
    // The shut-down let the last bytes leave the UART before it switched the FIFOs off.
    EXPECT_EQ(line.received, "\r\n");
}

TEST_F(Exit, FarewellReachesTheCallerInFullWhileTheCallIsEnding) {
    // The BBS left the port at 2400 bps; output still queued as the time runs out takes seconds.
    pc_out(0x3FB, 0x83);
    pc_out(0x3F8, 48);
    pc_out(0x3F9, 0);
    pc_out(0x3FB, 0x03);
    remote_call();
    std::string queued(4000, 'q');
    com_puts(queued.c_str());
    time_expired = 1;
    call_ending = 1;
    door_exit();
    m.delay(ms(20));
    EXPECT_EQ(line.received, queued + "\r\n" + exit_colour_sequence + expired_text);
    EXPECT_EQ(call_ending, 1);
    EXPECT_EQ(row(2), " Returning to system, time Expired!");
}

TEST_F(Exit, CarrierLossShowsItsFarewellLocallyEvenWithTheDisplayOffAndHangsUp) {
    remote_call();
    hangup_on_carrier_loss = 1;
    caller_info.display_on = 0;
    carrier_lost = 1;
    time_expired = 1;
    door_exit();
    EXPECT_EQ(exit_reason, exit_carrier_lost);
    EXPECT_EQ(caller_info.display_on, 1);
    EXPECT_EQ(row(1), "CARRIER LOST!!");
    EXPECT_EQ(line.received.find("CARRIER"), std::string::npos);
    // The hang-up: DTR dropped and raised again, then the modem's hang-up command.
    bool dropped = false;
    for (const auto &c : line.control_history) dropped = dropped || !c.dtr;
    EXPECT_TRUE(dropped);
    EXPECT_NE(line.received.find("ATH1\r"), std::string::npos);
}

TEST_F(Exit, CarrierLossWithoutTheHangupSettingLeavesTheModemAlone) {
    remote_call();
    carrier_lost = 1;
    door_exit();
    EXPECT_EQ(row(1), "CARRIER LOST!!");
    EXPECT_EQ(line.received.find("ATH1"), std::string::npos);
}

TEST_F(Exit, CarrierLossWithCtsLowKeepsReasonAndDisplayAndDoesNotHangUp) {
    remote_call();
    hangup_on_carrier_loss = 1;
    caller_info.display_on = 0;
    carrier_lost = 1;
    cts_low = 1;
    door_exit();
    EXPECT_EQ(exit_reason, exit_normal);
    EXPECT_EQ(caller_info.display_on, 0);
    EXPECT_EQ(harness::page_text(m), std::string(25, '\n'));
    EXPECT_EQ(line.received.find("ATH1"), std::string::npos);
}

TEST_F(Exit, WithCtsLowWhatWasQueuedIsDroppedAndOnlyTheFarewellGoesOut) {
    remote_call();
    line.block_sending(true);
    std::string stale(300, 'q');
    door_puts((stale + "STALE").c_str());
    // The caller held the output with an XOFF too; the dropped queue takes the hold with it.
    line.send_at(m.now(), "\x13");
    m.delay(ms(50));
    ASSERT_GT(com_port.tx_count, 0);
    ASSERT_EQ(com_port.xoff_received, 1);
    cts_low = 1;
    line.block_sending(false);
    door_exit();
    EXPECT_EQ(line.received.find("STALE"), std::string::npos);
    EXPECT_NE(line.received.find("\r\n" + exit_colour_sequence + "Returning to system, Please wait..."),
              std::string::npos);
}

TEST_F(Exit, TextDropFileIsClosedUntouchedEvenAfterALogoff) {
    write_file("DOOR.SYS", "COM1:\r\n2400\r\n");
    pc_regs r;
    r.ax = uint16_t(DOS_OPEN << 8 | DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE);
    r.ptr = const_cast<char *>("DOOR.SYS");
    pc_int(INT_DOS, r);
    ASSERT_FALSE(r.cf());
    uint16_t handle = r.ax;
    caller_info.drop_handle = handle;
    caller_info.drop_format = drop_doorsys;
    exit_reason = exit_logoff;
    local_call();
    door_exit();
    EXPECT_EQ(read_file("DOOR.SYS"), "COM1:\r\n2400\r\n");
    r = pc_regs{};
    r.set_ah(DOS_CLOSE);
    r.bx = handle;
    pc_int(INT_DOS, r);
    EXPECT_TRUE(r.cf()) << "the drop file was left open";
}

class PcboardExit : public DoorCall {
protected:
    std::string start(const PcboardRecord &record, const std::string &tail = "") {
        std::string bytes = record.bytes + tail;
        write_file("PCBOARD.SYS", bytes);
        EXPECT_EQ(drop_read_pcboard("PCBOARD.SYS", PCBOARD_IMAGE_SIZE), 0);
        local_call();
        return bytes;
    }
};

TEST_F(PcboardExit, MinutesGivenDuringTheCallAreAddedToTheCreditMinutes) {
    PcboardRecord record;
    record.word(78, 12);
    std::string before = start(record);
    time_stamp_start();
    time_add_minutes(5);
    door_exit();
    std::string after = read_file("PCBOARD.SYS");
    ASSERT_EQ(after.size(), 128u);
    EXPECT_EQ(word_at(after, 78), 17);
    EXPECT_EQ(time_adjust, 0);
    after[78] = before[78];
    EXPECT_EQ(after, before);
}

TEST_F(PcboardExit, OlderLayoutKeepsItsCreditMinutesAtOffset119) {
    PcboardRecord record;
    record.bytes = std::string(128, ' ');
    record.put(0, "-1 0 0 0 ").put(10, "Loca").put(14, "JOHN SMITH").put(41, "JOHN").put(56, "-1");
    record.put(84, "10:00").word(119, -4);
    std::string before = start(record);
    ASSERT_EQ(caller_info.drop_format, drop_pcboard_old);
    time_stamp_start();
    time_add_minutes(10);
    door_exit();
    std::string after = read_file("PCBOARD.SYS");
    EXPECT_EQ(word_at(after, 119), 6);
    after[119] = before[119];
    after[120] = before[120];
    EXPECT_EQ(after, before);
}

TEST_F(PcboardExit, LoggedOffCallerIsBlankedOutAndLongerFilesKeepTheirTail) {
    PcboardRecord record;
    record.word(78, 12).put(126, "XY"); // the record's last bytes are blanked too
    std::string tail = "sixteen-more-by!";
    std::string before = start(record, tail);
    time_adjust = 5;
    exit_reason = exit_logoff;
    door_exit();
    std::string after = read_file("PCBOARD.SYS");
    ASSERT_EQ(after.size(), 144u);
    EXPECT_EQ(after.substr(0, 9), before.substr(0, 9));
    EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
    EXPECT_EQ(after.substr(128), tail);
    EXPECT_EQ(caller_info.credit_minutes, 12);
}

TEST_F(PcboardExit, TimeCheckDuringTheCallLeavesTheMinutesLeftInTheFile) {
    PcboardRecord record;
    record.word(109, 30);
    start(record);
    time_stamp_start();
    m.delay(minutes(7));
    time_check();
    door_exit();
    EXPECT_EQ(word_at(read_file("PCBOARD.SYS"), 109), 23);
}

} // namespace
} // namespace door_unit
