// The ready-made prompts as caller and sysop see them: the Enter pause and its erasure, the name
// entry, the coloured questions, "More" and its answer words, and the paged file display.

#include <sys/stat.h>

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

class Prompts : public DoorCall {
protected:
    Prompts() {
        remote_call();
        caller_info.minutes_left_at_start = 60;
        time_stamp_start();
    }
    static std::string times(int n, const std::string &s) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    }
};

TEST_F(Prompts, PressEnterIgnoresOtherKeysThenErasesItsPrompt) {
    keys.type_at(0, "x");
    keys.key_at(ms(200), 0x4800); // an arrow key is dropped too
    line.send_at(ms(300), "y \n");
    line.send_at(seconds(2), "\r");
    door_press_enter();
    EXPECT_GE(m.now(), seconds(2));
    std::string got = sent();
    EXPECT_EQ(got, " Press (Enter) to continue: " + times(28, " \x1b[2D"));
    EXPECT_EQ(got.size(), 28u + 140u);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(m.video.cursor_col, 0);
}

TEST_F(Prompts, PressEnterWithoutAnsiErasesWithPlainBytes) {
    caller_info.ansi_on = 0;
    keys.type_at(0, "\r");
    door_press_enter();
    std::string got = sent();
    EXPECT_EQ(got.substr(28), times(28, " \b\b"));
    EXPECT_EQ(got.size() - 28, 84u);
    EXPECT_EQ(row(0), "");
}

TEST_F(Prompts, PressEnterReturnsAtOnceWhenTheCallIsEnding) {
    call_ending = 1;
    door_press_enter();
    EXPECT_LT(m.now(), seconds(1));
    EXPECT_EQ(sent().size(), 28u + 140u);
}

TEST_F(Prompts, NameEntryIsUpperCasedAndErasedWithItsPrompt) {
    EXPECT_STREQ(line_buffer, door_name_prompt) << "the line buffer starts out holding the name prompt";
    door_puts(door_name_prompt);
    line.send("john smith\r");
    door_input_erase(45);
    EXPECT_STREQ(line_buffer, "JOHN SMITH");
    std::string got = sent();
    EXPECT_EQ(got, "Please enter first and last name (MAX 25) -> john smith" + times(55, "\b \b"));
    EXPECT_EQ(row(0), "");
}

TEST_F(Prompts, QuestionShowsTwoColoursThenRestoresTheOneBefore) {
    door_color(11);
    sent();
    line.send("yes\r");
    door_ask_yes_no("Continue ", 1);
    EXPECT_EQ(sent(), "\x1b[1;33;40mContinue \x1b[1;32;40m(Enter=yes) \x1b[1;36;40myes");
    EXPECT_STREQ(line_buffer, "YES");
    EXPECT_EQ(scr_get_attr(), 11);
    EXPECT_EQ(attr(0, 0), 14);
    EXPECT_EQ(attr(0, 9), 10);
}

TEST_F(Prompts, NoneAfterShowsItsHintInTheRestoredColour) {
    door_color(7);
    sent();
    line.send("\r");
    door_ask_none_after("File ", "name ");
    EXPECT_EQ(sent(), "\x1b[1;33;40mFile \x1b[1;32;40mname \x1b[0;37;40m(Enter=none)? ");
    EXPECT_STREQ(line_buffer, "");
}

TEST_F(Prompts, AnExtendedLocalKeyAsksAgainWithoutTheQuestion) {
    door_color(7);
    sent();
    keys.type_at(0, "ab");
    keys.key_at(ms(300), 0x4800);
    keys.type_at(ms(400), "c\r");
    door_ask_none("Topic ");
    EXPECT_STREQ(line_buffer, "C");
    EXPECT_EQ(sent(), "\x1b[1;33;40mTopic \x1b[1;32;40m(Enter=none)? \x1b[0;37;40mabc");
}

TEST_F(Prompts, MoreAnswers) {
    struct Case {
        const char *typed;
        int16_t result;
    };
    const Case cases[] = {{"NS\r", 0}, {"ns\r", 0}, {"\r", 1}, {"no\r", 2}, {"Y\r", 1}, {"N;Y\r", 2}, {"y;n\r", 1}};
    for (const auto &c : cases) {
        line.send_at(m.now(), c.typed);
        EXPECT_EQ(door_more(), c.result) << c.typed;
    }
}

TEST_F(Prompts, MoreErasesItsQuestionAndTheAnswer) {
    line.send("y\r");
    door_more();
    std::string got = sent();
    EXPECT_NE(got.find("More: "), std::string::npos);
    EXPECT_EQ(got.substr(got.size() - 62 * 3), times(62, "\b \b"));
}

TEST_F(Prompts, MoreStopsAfterTheCallersAbortKeyDuringAPagedDisplay) {
    door_abort_enable();
    com_abort_request = 1;
    line.send("y\r");
    EXPECT_EQ(door_more(), 2);
}

TEST_F(Prompts, NextWordSplitsOnBlanksAndSemicolons) {
    std::snprintf(line_buffer, sizeof line_buffer, "A;B  C");
    word_reader_flag = 0;
    std::string words;
    while (door_next_word()) words += std::string(word_buffer) + "|";
    EXPECT_EQ(words, "A|B|C|");
    EXPECT_EQ(line_buffer[0], 0);
    EXPECT_EQ(door_next_word(), 0);
}

TEST_F(Prompts, ShowFileThatCannotBeOpenedTellsBothSides) {
    door_show_file("NOSUCH.TXT");
    EXPECT_EQ(sent(), "\a\r\nERROR: Unable to open: NOSUCH.TXT");
    EXPECT_EQ(row(1), "ERROR: Unable to open: NOSUCH.TXT");
}

// Without a page length from the drop file (or with 0 there) the display asks every 23 lines.
TEST_F(Prompts, ShowFilePagesEvery23LinesWithoutAPageLength) {
    work_buffer_set(static_cast<uint8_t *>(pc_alloc(WORK_BUFFER_SIZE)));
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    write_file("LONG.TXT", text);
    for (uint8_t page_length : {caller_info.page_length, uint8_t(0)}) {
        caller_info.page_length = page_length;
        line.send_at(m.now(), "n\r");
        door_show_file("LONG.TXT");
        std::string got = sent();
        EXPECT_EQ(got.substr(0, got.find("\x1b")), text.substr(0, text.find("line 24"))) << int(page_length);
        EXPECT_NE(got.find("More: "), std::string::npos);
    }
}

class ShowFile : public Prompts {
protected:
    ShowFile() {
        uint8_t *work = static_cast<uint8_t *>(pc_alloc(WORK_BUFFER_SIZE));
        work_buffer_set(work);
        caller_info.page_length = 3;
        std::string text;
        for (int i = 1; i <= 7; ++i) text += "line " + std::to_string(i) + "\r\n";
        write_file("NEWS.TXT", text);
    }
    static int count(const std::string &s, const std::string &what) {
        int n = 0;
        for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(ShowFile, PagesAtThePageLengthAndGoesOnAfterEnter) {
    line.send("\r");
    line.send_at(seconds(1), "\r");
    door_show_file("NEWS.TXT");
    std::string got = sent();
    EXPECT_EQ(count(got, "More: "), 2);
    EXPECT_NE(got.find("line 7\r\n"), std::string::npos);
    EXPECT_LT(got.find("line 3\r\n"), got.find("More: "));
    EXPECT_GT(got.find("line 4\r\n"), got.find("More: "));
    EXPECT_EQ(line_buffer[0], 0);
    EXPECT_EQ(com_abort_enable, 0);
}

TEST_F(ShowFile, NoStopsAtTheFirstPage) {
    line.send("n\r");
    door_show_file("NEWS.TXT");
    std::string got = sent();
    EXPECT_NE(got.find("line 3"), std::string::npos);
    EXPECT_EQ(got.find("line 4"), std::string::npos);
}

TEST_F(ShowFile, NonstopAnswerOrWordShowsTheRestWithoutAsking) {
    line.send("ns\r");
    door_show_file("NEWS.TXT");
    std::string got = sent();
    EXPECT_EQ(count(got, "More: "), 1);
    EXPECT_NE(got.find("line 7"), std::string::npos);

    std::snprintf(line_buffer, sizeof line_buffer, "NS");
    word_reader_flag = 0;
    door_show_file("NEWS.TXT");
    got = sent();
    EXPECT_EQ(count(got, "More: "), 0);
    EXPECT_NE(got.find("line 7"), std::string::npos);
}

TEST_F(ShowFile, AReadOnlyFileAndOneAnotherOpenDeniesWritingToShowAlike) {
    caller_info.page_length = 23;
    write_file("RO.ANS", "\x1b[1;33mhello\x1b[0m\r\n");
    chmod("RO.ANS", 0444);
    door_show_file("RO.ANS");
    EXPECT_EQ(sent(), "\x1b[1;33mhello\x1b[0m\r\n");
    EXPECT_EQ(row(0), "hello");

    uint16_t held;
    ASSERT_TRUE(drop_block_open("NEWS.TXT", DOS_ACCESS_READ | DOS_SHARE_DENY_WRITE, &held));
    door_show_file("NEWS.TXT");
    EXPECT_NE(sent().find("line 3"), std::string::npos);
    drop_block_close(held);
}

TEST_F(ShowFile, TabsBecomeBlanksAndCtrlZEndsTheLine) {
    caller_info.page_length = 23;
    write_file("ART.TXT", "a\tb\r\nshown\x1ahidden\r\nlast line without an end");
    door_show_file("ART.TXT");
    EXPECT_EQ(sent(), "a b\r\nshownlast line without an end");
    EXPECT_EQ(row(0), "a b");
}

// 81 characters and the CR pass the screen's width: the line counts once there and again at its LF.
// One character less counts once.
TEST_F(ShowFile, ALineWiderThanTheScreenCountsTwice) {
    caller_info.page_length = 2;
    for (size_t width : {81, 80}) {
        write_file("WIDE.TXT", std::string(width, 'w') + "\r\nnext\r\n");
        line.send_at(m.now(), "n\r");
        door_show_file("WIDE.TXT");
        std::string got = sent();
        ASSERT_NE(got.find("More: "), std::string::npos) << width;
        if (width == 81) EXPECT_EQ(got.find("next"), std::string::npos);
        else EXPECT_LT(got.find("next"), got.find("More: "));
    }
}

TEST_F(ShowFile, ColoursOfTheFileLeaveTheLocalColourAsItWas) {
    door_color(11);
    sent();
    write_file("ART.TXT", "\x1b[1;31mred\r\n");
    door_show_file("ART.TXT");
    EXPECT_EQ(sent(), "\x1b[1;31mred\r\n");
    EXPECT_EQ(attr(0, 0), 0x0C);
    EXPECT_EQ(scr_get_attr(), 11);
}

TEST_F(ShowFile, CallerReadingALongFileIsNotIdle) {
    caller_info.page_length = 0;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "a line of the long bulletin, number " + std::to_string(i) + "\r\n";
    write_file("LONG.TXT", text);
    std::snprintf(line_buffer, sizeof line_buffer, "NS");
    word_reader_flag = 0;
    // The caller has been idle for nearly five minutes when the display begins; it takes seconds.
    tick_state.idle_minutes = 4;
    tick_state.idle_seconds = 58;
    door_show_file("LONG.TXT");
    EXPECT_EQ(sent(), text);
    EXPECT_EQ(keyboard_timeout, 0);
}

TEST_F(ShowFile, FileHeldOpenByTheBbsIsShownAndEveryDisplayGivesItsHandleBack) {
    caller_info.page_length = 23;
    uint16_t bbs;
    ASSERT_EQ(drop_block_open("NEWS.TXT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, &bbs), 1);
    // More displays than DOS has handles.
    for (int i = 0; i < 25; ++i) {
        door_show_file("NEWS.TXT");
        ASSERT_EQ(sent().substr(0, 8), "line 1\r\n") << i;
    }
    drop_block_close(bbs);
}

TEST_F(ShowFile, SysopsCtrlKStopsTheDisplay) {
    caller_info.page_length = 23;
    std::string text;
    for (int i = 0; i < 200; ++i) text += "some longer line of the bulletin " + std::to_string(i) + "\r\n";
    write_file("LONG.TXT", text);
    m.keyboard.push(0x250B); // Ctrl-K
    door_show_file("LONG.TXT");
    // The key is seen after the first piece: the display ends there, without asking "More".
    EXPECT_EQ(sent(), "some longer line of the bulletin 0\r\n");
    EXPECT_LT(m.now(), seconds(1));
    EXPECT_EQ(keyboard_timeout, 0);
    EXPECT_EQ(com_abort_request, 0);
}

TEST_F(ShowFile, DisplayEndsWhenTheCallersTimeRunsOut) {
    caller_info.page_length = 23;
    caller_info.minutes_left_at_start = 0;
    time_stamp_start();
    m.delay(seconds(61));
    door_show_file("NEWS.TXT");
    EXPECT_EQ(sent(), "line 1\r\n");
    EXPECT_EQ(time_expired, 1);
}

} // namespace
} // namespace door_unit
