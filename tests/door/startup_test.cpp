// The start of the call as the sysop sees it: the drop file found by its name, start-up failures that
// end the program with errorlevel 1 before any vector is taken, the GENERIC.SYS name entry, the port
// option, a call without carrier, and the event warning.

#include <array>

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class Startup : public DoorCall {
protected:
    explicit Startup(const pc::MachineConfig &config = {}) : DoorCall(config) {}

    std::array<pc_vector, 5> vectors() const {
        return {m.vector(0x08), m.vector(0x0C), m.vector(0x10), m.vector(0x21), m.vector(0x23)};
    }
    // door_init with a writable copy of the path; the errorlevel when it ended the program, else -1.
    int init(const std::string &path, const char *option = nullptr) {
        std::snprintf(path_, sizeof path_, "%s", path.c_str());
        return exit_code_of([&] { door_init(path_, option, nullptr); });
    }
    char path_[128];
};

TEST_F(Startup, LowerCasePcboardPathIsReadAsPcboardAndLeftAsGiven) {
    write_file("pcboard.sys", PcboardRecord().bytes);
    EXPECT_EQ(init("pcboard.sys"), -1);
    EXPECT_STREQ(path_, "pcboard.sys");
    EXPECT_EQ(caller_info.drop_format, drop_pcboard);
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_EQ(caller_info.local_mode, 0);
    EXPECT_EQ(com_port.active, 1);
    EXPECT_EQ(scr_get_attr(), 7);
    EXPECT_EQ(work_buffer_get() != nullptr, true);
    door_exit();
}

TEST_F(Startup, MissingDropFileEndsWithErrorlevel1AndTakesNoVector) {
    auto before = vectors();
    EXPECT_EQ(init("c:\\bbs\\door.sys"), 1);
    EXPECT_EQ(row(1), "ERROR: Unable to open: c:\\bbs\\door.sys (no such path)");
    EXPECT_EQ(vectors(), before);
}

// Two files whose names differ in case only: the one named is read; a DOS-style match of another case
// only where the name as given does not exist.
TEST_F(Startup, TheFileNamedIsTheOneOpened) {
    write_file("door.sys", door_sys("COM0:", "LOWER CASE"));
    write_file("DOOR.SYS", door_sys("COM0:", "UPPER CASE"));
    write_file("CALLER.SYS", door_sys("COM0:", "ONLY UPPER"));
    const std::pair<const char *, const char *> cases[] = {
        {"door.sys", "LOWER CASE"}, {"DOOR.SYS", "UPPER CASE"}, {"caller.sys", "ONLY UPPER"}};
    for (const auto &[path, name] : cases) {
        door_reset_state();
        EXPECT_EQ(init(path), -1) << path;
        EXPECT_STREQ(caller_info.full_name, name) << path;
        door_exit();
    }
}

TEST_F(Startup, NoDropFileArgumentEndsWithErrorlevel1) {
    EXPECT_EQ(init(""), 1);
    EXPECT_EQ(row(1), "ERROR: Unable to open: (no drop file named)");
}

TEST_F(Startup, MalformedPortOptionEndsWithErrorlevel1) {
    write_file("DOOR.SYS", door_sys());
    auto before = vectors();
    EXPECT_EQ(init("DOOR.SYS", "PORT:03F8:9"), 1);
    EXPECT_NE(harness::page_text(m).find("Error in \"PORT\" usage: PORT:03F8:4"), std::string::npos);
    EXPECT_EQ(vectors(), before);
}

TEST_F(Startup, LocalConnectSpeedWithAPortOptionRunsOverThePort) {
    write_file("PCBOARD.SYS", PcboardRecord().local().bytes);
    EXPECT_EQ(init("PCBOARD.SYS", "port:03f8:4"), -1);
    EXPECT_EQ(caller_info.local_mode, 0);
    EXPECT_EQ(com_port.active, 1);
    door_puts("hello");
    EXPECT_EQ(sent(), "\r\nhello");
    door_exit();
}

TEST_F(Startup, LocalConnectSpeedMakesALocalCall) {
    // A capital L anywhere in the speed makes the call local, as BBSs that write it in capitals expect.
    write_file("PCBOARD.SYS", PcboardRecord().local().put(18, "LOCAL").bytes);
    EXPECT_EQ(init("PCBOARD.SYS"), -1);
    EXPECT_EQ(caller_info.local_mode, 1);
    EXPECT_EQ(com_port.active, 0);
    // The hooks are there in a local call too.
    EXPECT_NE(m.vector(0x10), pc::VideoBios::int10);
    door_exit();
    EXPECT_EQ(m.vector(0x10), pc::VideoBios::int10);
}

TEST_F(Startup, GenericCallerTypesANameWhichIsThenErased) {
    write_file("GENERIC.SYS", "SYSOP\r\nCOM0:\r\n60\r\n");
    keys.type_at(0, "john smith\r");
    EXPECT_EQ(init("GENERIC.SYS"), -1);
    EXPECT_STREQ(caller_info.full_name, "JOHN SMITH");
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_EQ(line_buffer[0], 0);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(harness::page_text(m).find("Please enter"), std::string::npos);
    door_exit();
}

TEST_F(Startup, GenericCallerOnTheLineSeesTheNamePromptThenBothAreErased) {
    write_file("GENERIC.SYS", "SYSOP\r\nCOM1:\r\n60\r\n");
    line.send_at(seconds(1), "john smith\r");
    EXPECT_EQ(init("GENERIC.SYS"), -1);
    std::string erase;
    for (int i = 0; i < 45 + 10; ++i) erase += "\b \b";
    // No colour: a GENERIC.SYS caller has no ANSI.
    EXPECT_EQ(sent(), "\r\nPlease enter first and last name (MAX 25) -> john smith" + erase + "\r\n");
    EXPECT_STREQ(caller_info.full_name, "JOHN SMITH");
    door_exit();
}

TEST_F(Startup, CallinfoSpeedCodeFiveIsALocalCallWhateverLine29Says) {
    std::string text =
        read_file((std::filesystem::path(__FILE__).parent_path() / "fixtures" / "CALLINFO.BBS").string());
    size_t code = text.find("\r\n") + 2;
    ASSERT_EQ(text.substr(code, 3), "4\r\n");
    text[code] = '5';
    ASSERT_NE(text.find("\r\nREMOTE\r\nCOM2\r\n"), std::string::npos);
    write_file("CALLINFO.BBS", text);
    EXPECT_EQ(init("CALLINFO.BBS"), -1);
    EXPECT_STREQ(caller_info.connect_speed, "Local");
    EXPECT_EQ(caller_info.local_mode, 1);
    EXPECT_EQ(com_port.active, 0) << "COM2 of line 30 is not opened";
    door_exit();
}

TEST_F(Startup, GenericCallersLongNameKeepsItsFirst25Characters) {
    write_file("GENERIC.SYS", "SYSOP\r\nCOM0:\r\n60\r\n");
    keys.type_at(0, "abcdefghijklmnopqrstuvwxyz abcd\r", ms(20));
    EXPECT_EQ(init("GENERIC.SYS"), -1);
    EXPECT_STREQ(caller_info.full_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_STREQ(caller_info.first_name, "ABCDEFGHIJKLMN");
    door_exit();
}

TEST_F(Startup, NoCarrierAtStartIsNoFailure) {
    line.signals_at(0, pc::LINE_DSR | pc::LINE_CTS);
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    EXPECT_EQ(init("PCBOARD.SYS"), -1);
    EXPECT_EQ(carrier_lost, 1);
    EXPECT_EQ(call_ending, 1);
    door_exit();
    EXPECT_NE(harness::page_text(m).find("CARRIER LOST!!"), std::string::npos);
}

TEST_F(Startup, UpcomingEventWarnsTheCallerOnANewLineInRed) {
    write_file("PCBOARD.SYS", PcboardRecord().event("10:20", true, false).bytes);
    EXPECT_EQ(init("PCBOARD.SYS"), -1);
    EXPECT_EQ(caller_info.minutes_left_at_start, 20);
    EXPECT_EQ(sent(), "\r\n\x1b[1;31;40mWarning, Time adjusted due to upcoming event!\r\n");
    EXPECT_EQ(row(1), "Warning, Time adjusted due to upcoming event!");
    EXPECT_EQ(attr(1, 0), 12);
    door_exit();
}

TEST_F(Startup, OlderPcboardLayoutGetsItsMinutesFromTheLogonTime) {
    PcboardRecord record;
    record.bytes = std::string(128, ' ');
    record.put(0, "-1 0 0 0 ").put(10, "Loca").put(14, "JOHN SMITH").put(41, "JOHN").put(56, " 0");
    record.put(76, std::string("\x00\x00\x61\x8c", 4)); // 3600 seconds allowed, as an MBF real
    record.put(84, "09:30");
    write_file("PCBOARD.SYS", record.bytes);
    EXPECT_EQ(init("PCBOARD.SYS"), -1);
    ASSERT_EQ(caller_info.drop_format, drop_pcboard_old);
    // Logged on at 09:30, the door starts at 10:00: 30 of the 60 allowed minutes are gone.
    EXPECT_EQ(caller_info.time_limit, 60);
    EXPECT_EQ(caller_info.minutes_left_at_start, 30);
    door_exit();
}

class StartupShortOfMemory : public Startup {
protected:
    StartupShortOfMemory() : Startup(limited()) {}
    static pc::MachineConfig limited() {
        pc::MachineConfig c;
        c.memory_limit = PCBOARD_IMAGE_SIZE + 1000;
        return c;
    }
};

TEST_F(StartupShortOfMemory, NoRoomForTheWorkBufferEndsWithErrorlevel1) {
    write_file("PCBOARD.SYS", PcboardRecord().bytes);
    auto before = vectors();
    EXPECT_EQ(init("PCBOARD.SYS"), 1);
    EXPECT_EQ(row(0), "Unable to allocate memory");
    EXPECT_EQ(vectors(), before);
}

} // namespace
} // namespace door_unit
