// The door test kit's script as a door author relies on it: steps in order, each expectation met at
// the machine time the text goes out, a missed one reported and the call ended instead of left hanging.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include <vorasin/door.h>
#include <vorasin/door_test.h>

#include "kit/scratch_folder.h"
#include "pc/pc.h"

extern const char door_name[] = "Kit test";

namespace {

using door_test::seconds;

// Says "ready", waits for a key from either side, says which, and ends.
int key_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    door_puts("ready\r\n");
    int16_t k = door_wait_key();
    door_puts(call_ending ? "ending\r\n" : key_source == KEY_SOURCE_LOCAL ? "local key\r\n" : "caller key\r\n");
    door_exit();
    return k == 'x' ? 7 : 3;
}

TEST(DoorTestKit, ScriptStepsReachTheDoorFromEitherSide) {
    struct Case {
        const char *name;
        bool local;
        const char *said;
    } cases[] = {{"caller", false, "caller key\r\n"}, {"sysop", true, "local key\r\n"}};
    for (const auto &c : cases) {
        door_test::Call call(key_program);
        call.drop_file("DOOR.SYS", door_test::door_sys()).expect("ready\r\n").wait(seconds(90));
        if (c.local) call.sysop_type("x");
        else call.send("x");
        call.expect(c.said, seconds(1));
        door_test::Outcome out = call.run();
        ASSERT_TRUE(out.ok()) << c.name << "\n" << out.report();
        EXPECT_EQ(out.errorlevel, 7) << c.name;
        // The key came after the wait: a minute and a half of machine time, not of real time.
        EXPECT_GE(out.machine_ms, seconds(90)) << c.name;
        EXPECT_LT(out.real_ms, 60000.0) << c.name;
    }
}

TEST(DoorTestKit, AMissedExpectationIsReportedAndEndsTheCall) {
    door_test::Call call(key_program);
    call.drop_file("DOOR.SYS", door_test::door_sys()).expect("ready\r\n").expect("never said", seconds(2)).send("x");
    door_test::Outcome out = call.run();
    ASSERT_EQ(out.failures.size(), 1u) << out.report();
    EXPECT_NE(out.failures[0].find("\"never said\" within 2000 ms"), std::string::npos) << out.failures[0];
    EXPECT_FALSE(out.ok());
    EXPECT_FALSE(out.stopped);
    // The caller hung up at the deadline: the door ended at once, and the dropped step never typed x.
    EXPECT_EQ(out.errorlevel, 3);
    EXPECT_LT(out.machine_ms, seconds(10));
    EXPECT_NE(out.page.find("CARRIER LOST!!"), std::string::npos) << out.page;
}

} // namespace

namespace {

// Says its argument, waits for a key, says "end" and ends with 7.
int say_program(int, char **argv) {
    door_init(argv[1], nullptr, nullptr);
    door_puts(argv[2]);
    door_wait_key();
    door_puts("end\r\n");
    door_exit();
    return 7;
}

TEST(DoorTestKit, EachExpectationLooksOnlyAfterThePreviousMatch) {
    struct Case {
        const char *said;
        const char *first, *second;
        bool second_met; // before the key: only what the door said may meet it
    } cases[] = {
        {"tick\r\n", "tick", "tick", false},     // a text matched once is not matched again
        {"aaa\r\n", "aa", "aa", false},          // nor its last bytes, by an overlapping match
        {"ab\r\n", "b", "a", false},             // nor what came before the match
        {"tick tick\r\n", "tick", "tick", true}, // the next one is
    };
    for (const auto &c : cases) {
        door_test::Call call(say_program);
        call.drop_file("DOOR.SYS", door_test::door_sys())
            .argument(c.said)
            .expect(c.first, seconds(5))
            .expect(c.second, seconds(2))
            .send("x")
            .expect("end\r\n", seconds(2));
        door_test::Outcome out = call.run();
        if (c.second_met) {
            EXPECT_TRUE(out.ok()) << c.said << "\n" << out.report();
            EXPECT_EQ(out.errorlevel, 7) << c.said;
        } else {
            ASSERT_EQ(out.failures.size(), 1u) << c.said << "\n" << out.report();
            EXPECT_NE(out.failures[0].find(std::string("did not get \"") + c.second + "\" within 2000 ms"),
                      std::string::npos)
                << out.failures[0];
            EXPECT_EQ(out.caller.find("end"), std::string::npos) << c.said; // the key was never sent
        }
    }
}

// Waits for a key, then sends more text than the send queue holds, and "done".
int burst_program(int, char **argv) {
    door_init(argv[1], nullptr, nullptr);
    door_puts("ready\r\n");
    door_wait_key();
    for (int i = 0; i < 100; ++i) door_puts("0123456789012345678901234567890123456789012345678\r\n");
    door_puts("done\r\n");
    door_exit();
    return 5;
}

TEST(DoorTestKit, HoldXoffStopsTheDoorsOutputUntilTheCallerLetsGo) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "0123456789012345678901234567890123456789012345678\r\n";
    door_test::Call call(burst_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .time_limit(door_test::minutes(5))
        .expect("ready\r\n")
        .send("g")
        .hold_xoff(seconds(20))
        .expect("done\r\n", seconds(5));
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.errorlevel, 5);
    // Five thousand bytes take a second and a half at 38400 bps: the door, waiting for room in its send
    // queue, ended only after the hold, and nothing it sent was lost to it.
    EXPECT_GE(out.machine_ms, seconds(20));
    EXPECT_LT(out.machine_ms, seconds(25));
    EXPECT_NE(out.caller.find(text + "done\r\n"), std::string::npos) << out.report();
}

} // namespace

namespace {

// Says so, then never ends, whatever happens to the call.
int endless_program(int, char **argv) {
    door_init(argv[1], nullptr, nullptr);
    door_puts("forever\r\n");
    for (;;) pc_delay(1000);
}

// The verdict on a door still running at its time limit: stopped there, not ok though every expectation
// was met, said so in the report, with what it sent kept; and the next call runs as if none had come
// before it.
TEST(DoorTestKit, ADoorStillRunningAtItsTimeLimitIsStoppedThereAndFails) {
    door_test::Call call(endless_program);
    call.drop_file("DOOR.SYS", door_test::door_sys()).time_limit(seconds(30)).expect("forever\r\n", seconds(2));
    door_test::Outcome out = call.run();
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(out.ok());
    EXPECT_TRUE(out.failures.empty()) << out.report();
    EXPECT_NE(out.report().find("still running at the time limit"), std::string::npos) << out.report();
    EXPECT_GE(out.machine_ms, seconds(30));
    EXPECT_LT(out.machine_ms, seconds(32));
    EXPECT_NE(out.caller.find("forever\r\n"), std::string::npos) << out.report();

    door_test::Call next(key_program);
    next.drop_file("DOOR.SYS", door_test::door_sys()).expect("ready\r\n", seconds(2)).send("x");
    door_test::Outcome after = next.run();
    EXPECT_TRUE(after.ok()) << after.report();
    EXPECT_EQ(after.errorlevel, 7);
}

} // namespace

namespace {

// Says the value of KIT_WORD, as a door reads its settings.
int env_program(int, char **argv) {
    door_init(argv[1], nullptr, nullptr);
    const char *word = std::getenv("KIT_WORD");
    door_puts_list("word=", word ? word : "(none)", "\r\n", nullptr);
    door_exit();
    return 0;
}

TEST(DoorTestKit, TheCallsEnvironmentIsWhatTheDoorReadsAndGoesWithTheCall) {
    ASSERT_EQ(std::getenv("KIT_WORD"), nullptr);
    door_test::Call call(env_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .environment("KIT_WORD=hello")
        .expect("word=hello\r\n", seconds(2));
    door_test::Outcome out = call.run();
    EXPECT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(std::getenv("KIT_WORD"), nullptr);
}

TEST(DoorTestKit, ExpectationsLeftWhenTheDoorEndsAreMetOnlyByWhatItSent) {
    struct Case {
        const char *name;
        bool page;
        const char *text;
        bool met;
    } cases[] = {
        {"caller, sent", false, "(none)\r\n", true},
        {"caller, never sent", false, "never said", false},
        {"page, shown", true, "word=(none)", true},
        {"page, never shown", true, "never shown", false},
    };
    for (const auto &c : cases) {
        door_test::Call call(env_program);
        // The second expectation is still ahead when the door ends at once.
        call.drop_file("DOOR.SYS", door_test::door_sys()).expect("word=").wait(seconds(60));
        if (c.page) call.expect_page(c.text);
        else call.expect(c.text);
        door_test::Outcome out = call.run();
        EXPECT_EQ(out.ok(), c.met) << c.name << "\n" << out.report();
        if (!c.met) {
            ASSERT_EQ(out.failures.size(), 1u) << c.name;
            EXPECT_NE(out.failures[0].find(std::string("the door ended before the ")), std::string::npos)
                << out.failures[0];
            EXPECT_NE(out.failures[0].find(c.text), std::string::npos) << out.failures[0];
        }
    }
}

} // namespace

namespace {

// Echoes keys until Q, each as "<k>" with where it came from: L local, R the caller.
int echo_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    for (;;) {
        int16_t k = door_wait_key();
        if (call_ending || k == 'Q') break;
        char said[8] = {'<', char(k), key_source == KEY_SOURCE_LOCAL ? 'L' : 'R', '>', 0};
        door_puts(said);
    }
    door_exit();
    return 0;
}

TEST(DoorTestKit, MixedStepsReachTheDoorInScriptOrder) {
    door_test::Call call(echo_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .sysop_type("abc")
        .sysop_key('d')
        .send("ef")
        .sysop_type("g")
        .send("Q");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.caller.substr(out.caller.find('<'), 28), "<aL><bL><cL><dL><eR><fR><gL>") << out.report();
}

// A door that takes its time before door_init (reading its configuration, say).
int slow_start_program(int argc, char **argv) {
    pc_delay(2000);
    return echo_program(argc, argv);
}

TEST(DoorTestKit, BytesSentBeforeTheDoorStartsWaitOnTheLine) {
    // The first step goes before door_init has opened the port: the line keeps it, as a real one does.
    door_test::Call call(slow_start_program);
    call.drop_file("DOOR.SYS", door_test::door_sys()).send("hijQ");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.caller.substr(out.caller.find('<'), 12), "<hR><iR><jR>");
}

// A two-colour prompt, and a positioned status box.
int screen_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    door_cls();
    door_printf("`14Your `10move`07? ");
    door_goto(10, 30);
    door_printf("`12[ %3d pts ]", 42);
    door_wait_key();
    door_exit();
    return 0;
}

TEST(DoorTestKit, TextAndScreenExpectationsSeeWhatTheCallerSees) {
    door_test::Call call(screen_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .expect_text("Your move? ")
        .expect_screen(1, 1, "Your move? ")
        .expect_screen_attr(1, 1, "Your ", 14)
        .expect_screen_attr(1, 6, "move", 10)
        .expect_screen_attr(10, 30, "[  42 pts ]", 12)
        .send("x");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(out.caller.find("Your move? "), std::string::npos) << "the raw bytes hold colour changes between";
    EXPECT_NE(out.caller_text.find("Your move? "), std::string::npos);
    EXPECT_EQ(out.screen.row(10), std::string(29, ' ') + "[  42 pts ]");

    // Missed: the report says what the screen holds there instead.
    door_test::Call wrong(screen_program);
    wrong.drop_file("DOOR.SYS", door_test::door_sys()).expect_screen_attr(1, 6, "move", 14, seconds(1));
    out = wrong.run();
    ASSERT_EQ(out.failures.size(), 1u) << out.report();
    EXPECT_NE(out.failures[0].find("row 1 reads: \"Your move?\", its column 6 in 0Ah"), std::string::npos)
        << out.failures[0];
}

TEST(DoorTestKit, TheScreenModelDrawsAsAnAnsiBbsTerminal) {
    door_test::Screen s;
    s.feed("\x1b[2J"
           "abc\x1b[2J"
           "X"); // ESC[2J homes
    EXPECT_EQ(s.row(1), "X");
    s.feed("\x1b[5;78H\x1b[1;31;44m"
           "wxyz"); // bright red on blue, wrapped at once at the margin
    EXPECT_EQ(s.row(5).substr(77), "wxy");
    EXPECT_EQ(s.row(6), "z");
    EXPECT_EQ(s.attribute(5, 78), 0x1C);
    EXPECT_EQ(s.cursor_row(), 6);
    EXPECT_EQ(s.cursor_col(), 2);
    s.feed("\x1b[0m\x1b[6;1H\x1b[K"
           "\x1b[3Cq\b\bp\r\n"
           "\x1b[24;1H");
    EXPECT_EQ(s.row(6), "  pq");
    EXPECT_EQ(s.attribute(6, 4), 0x07);
    s.feed("\x1b[25;1Hbottom\r\n"); // the last row scrolls up
    EXPECT_EQ(s.row(24), "bottom");
    EXPECT_EQ(s.row(5), "  pq");
    s.feed("\x0c"
           "ff");
    EXPECT_EQ(s.text(), "ff\n" + std::string(24, '\n'));
}

// Writes a score line into a shared file under deny-write, and says whether it could.
int score_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    for (int tries = 0; tries < 2; ++tries) {
        uint16_t h;
        if (drop_block_open("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_WRITE, &h)) {
            drop_block_write(h, "100", 3);
            drop_block_close(h);
            door_puts("saved\r\n");
            break;
        }
        door_printf("busy %02X\r\n", drop_block_error);
        door_wait_key();
    }
    door_exit();
    return 0;
}

TEST(DoorTestKit, HoldFilePlaysAnotherNodeThatHasTheFileOpen) {
    door_test::Call call(score_program);
    call.drop_file("DOOR.SYS", door_test::door_sys())
        .file("SCORES.DAT", "0")
        .hold_file("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_WRITE)
        .expect("busy 20\r\n")
        .release_file("SCORES.DAT")
        .send("x")
        .expect("saved\r\n");
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_EQ(call.read("SCORES.DAT"), "100");

    // A hold that DOS refuses is the test's failure, reported.
    door_test::Call refused(score_program);
    refused.drop_file("DOOR.SYS", door_test::door_sys()).hold_file("NONE.DAT", DOS_ACCESS_READ);
    out = refused.run();
    ASSERT_EQ(out.failures.size(), 1u) << out.report();
    EXPECT_NE(out.failures[0].find("could not open NONE.DAT: DOS error 02h"), std::string::npos) << out.failures[0];
}

int record_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    door_printf("#%d %s/%s '%s'\r\n", caller_info.user_number, caller_info.full_name, caller_info.user.city,
                caller_info.alias);
    door_exit();
    return 0;
}

TEST(DoorTestKit, TheCallersRecordNumberAndNamesAreTheTestsToChoose) {
    door_test::Caller jane{.name = "Jane Doe", .record = 417, .city = "ELSEWHERE", .alias = "JD"};
    struct Case {
        const char *drop;
        std::string bytes, said;
    } cases[] = {{"DOOR.SYS", door_test::door_sys(jane), "#417 JANE DOE/ELSEWHERE 'JD'\r\n"},
                 {"PCBOARD.SYS", door_test::pcboard_sys(jane), "#417 JANE DOE/ ''\r\n"},
                 {"DOOR.SYS", door_test::door_sys(), "#1 JOHN SMITH/ANYTOWN ''\r\n"}};
    for (const Case &c : cases) {
        door_test::Call call(record_program);
        call.drop_file(c.drop, c.bytes).expect(c.said, seconds(5));
        door_test::Outcome out = call.run();
        EXPECT_TRUE(out.ok()) << c.drop << "\n" << out.report();
    }
}

} // namespace

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Logs twenty long lines, numbered, and one with the caller's password in it.
int logging_program(int argc, char **argv) {
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    char text[300];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(text, sizeof text, "line %02d %s end", i, std::string(200, char('a' + i)).c_str());
        door_log(text);
    }
    door_log("typed: my PassWord is password!");
    door_exit();
    return 0;
}

TEST(DoorLog, FortyNodesAtOnceWriteWholeLinesInTheRecordsFormat) {
    harness::ScratchFolder dir("vorasin-door-log");
    ASSERT_TRUE(dir.made());
    std::string log = (dir.path() / "doors.log").string();
    std::vector<pid_t> nodes;
    for (int node = 1; node <= 40; ++node) {
        pid_t pid = fork();
        if (pid == 0) {
            bool ok;
            {
                door_test::Call call(logging_program);
                call.drop_file("DOOR.SYS", door_test::door_sys({.name = "JANE DOE", .node = node}))
                    .environment("VORASIN_DOOR_LOG=" + log);
                ok = call.run().ok();
            } // the call's folder goes with it
            _exit(ok ? 0 : 1);
        }
        nodes.push_back(pid);
    }
    for (pid_t pid : nodes) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(log);
    std::string line;
    std::regex format(R"re(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d pid=\d+ event=door folder="[^"]+" )re"
                      R"re(door="Kit test" node="(\d+)" caller="JANE DOE" text="(.*)"$)re");
    std::map<std::string, int> per_node;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, format)) << line.substr(0, 200);
        std::string text = m[2];
        if (text.rfind("typed:", 0) == 0) {
            EXPECT_EQ(text, "typed: my ******** is ********!");
        } else {
            int i = std::stoi(text.substr(5, 2));
            EXPECT_EQ(text, "line " + text.substr(5, 2) + " " + std::string(200, char('a' + i)) + " end");
        }
        ++per_node[m[1]];
    }
    EXPECT_EQ(lines, 40 * 21);
    EXPECT_EQ(per_node.size(), 40u);
}

TEST(DoorLog, NoLogNamedWritesNothing) {
    door_test::Call call([](int argc, char **argv) {
        door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
        int16_t written = door_log("nowhere");
        door_exit();
        return int(written);
    });
    call.drop_file("DOOR.SYS", door_test::door_sys());
    EXPECT_EQ(call.run().errorlevel, 0);
}

} // namespace

namespace {

int16_t time_keys_setting = 0;

// Says the minutes left, then echoes keys until the caller's x, saying the minutes again at the end.
int time_keys_program(int argc, char **argv) {
    sysop_time_keys = time_keys_setting;
    door_init(argv[1], argc > 2 ? argv[2] : nullptr, nullptr);
    door_printf("left %d\r\n", time_minutes_left() + time_adjust);
    for (int16_t k; (k = door_wait_key()) != 'x' && !call_ending;) door_printf("key %d\r\n", k);
    door_printf("now %d\r\n", time_minutes_left() + time_adjust);
    door_exit();
    return 0;
}

TEST(SysopTimeKeys, WhenTheDoorAsksTheyGiveAndTakeMinutesOnTheStatusLineAndInPcboardSys) {
    for (int16_t on : {1, 0}) {
        time_keys_setting = on;
        door_test::Call call(time_keys_program);
        call.drop_file("PCBOARD.SYS", door_test::pcboard_sys({.minutes_left = 60}))
            .expect("left 60\r\n")
            .sysop_key(KEY_ARROW_UP)
            .sysop_key(KEY_ARROW_UP)
            .sysop_key(KEY_PAGE_UP)
            .sysop_key(KEY_ARROW_DOWN)
            .wait(seconds(1));
        if (on) call.expect_page("Left=71");
        call.send("x");
        door_test::Outcome out = call.run();
        ASSERT_TRUE(out.ok()) << "on " << on << "\n" << out.report();
        uint8_t lo = uint8_t(out.drop_file[78]), hi = uint8_t(out.drop_file[79]);
        if (on) {
            EXPECT_NE(out.caller.find("now 71\r\n"), std::string::npos) << out.report();
            EXPECT_EQ(out.caller.find("key "), std::string::npos) << "the keys are the sysop's, not the door's";
            EXPECT_EQ(int16_t(lo | hi << 8), 11) << "the credit minutes written back";
        } else {
            // Off (the default): the seed's keys, which reach the door as any extended key does.
            EXPECT_NE(out.caller.find("key 18432\r\nkey 18432\r\nkey 18688\r\nkey 20480\r\nnow 60\r\n"),
                      std::string::npos)
                << out.report();
            EXPECT_EQ(out.page.find("Left="), std::string::npos);
            EXPECT_EQ(int16_t(lo | hi << 8), 0);
        }
    }
}

TEST(SysopTimeKeys, TakingTheLastMinutesAwayEndsTheCallAsTimeRunningOut) {
    time_keys_setting = 1;
    door_test::Call call(time_keys_program);
    call.drop_file("DOOR.SYS", door_test::door_sys({.minutes_left = 5})).expect("left 5\r\n").sysop_key(KEY_PAGE_DOWN);
    door_test::Outcome out = call.run();
    ASSERT_TRUE(out.ok()) << out.report();
    EXPECT_NE(out.caller.find("now -5\r\n"), std::string::npos) << out.report();
    EXPECT_NE(out.caller.find("time Expired!"), std::string::npos);
}

} // namespace
