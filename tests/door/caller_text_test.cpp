// Loading a text drop file and reading its lines: line ends of every kind, files cut short or too
// long, and what the sysop sees when a file cannot be read.

#include "tests/door/fixtures/caller_fixture.h"

namespace caller_test {
namespace {

using TextDropFile = CallerTest;

// Loads text as a line list without a file, the way drop_read_text hands it to a format reader.
std::string loaded;
void load(const std::string &text) {
    loaded = text + '\x1a';
    drop_split_lines(loaded.data(), uint16_t(text.size()));
}

std::string next(int16_t n = 80) {
    char buffer[81];
    drop_line(buffer, n);
    return buffer;
}

struct LineEndCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines;
    int count;
};

TEST_F(TextDropFile, EveryKindOfLineEndSplitsLines) {
    const LineEndCase cases[] = {
        {"CR LF", "ONE\r\nTWO\r\nTHREE\r\n", {"ONE", "TWO", "THREE"}, 3},
        {"LF alone", "ONE\nTWO\nTHREE\n", {"ONE", "TWO", "THREE"}, 3},
        {"mixed", "ONE\nTWO\r\nTHREE\n", {"ONE", "TWO", "THREE"}, 3},
        {"lone CR stays in its line", "ON\rE\r\nTWO\r\n", {"ON\rE", "TWO"}, 2},
        {"last line without an end", "ONE\r\nTWO", {"ONE", "TWO"}, 1},
        {"CR as the last byte ends the last line", "ONE\r\nTWO\r", {"ONE", "TWO"}, 1},
        {"Ctrl-Z ends the text", "ONE\r\nT\x1aWO\r\nTHREE\r\n", {"ONE", "T", ""}, 1},
        {"empty lines", "\r\n\n\r\nX\r\n", {"", "", "", "X"}, 4},
    };
    for (const auto &c : cases) {
        load(c.text);
        EXPECT_EQ(drop_line_count, c.count) << c.name;
        for (const auto &expected : c.lines) EXPECT_EQ(next(), expected) << c.name;
        // Past the end of the text every line reads as empty and the cursor stays put.
        EXPECT_EQ(next(), "") << c.name;
        EXPECT_EQ(drop_cursor, drop_text_end) << c.name;
    }
}

TEST_F(TextDropFile, LineCountStopsAt255InsteadOfWrappingIntoTheShortForm) {
    std::string text;
    for (int i = 0; i < 256 + 31; ++i) text += "X\r\n";
    load(text);
    EXPECT_EQ(drop_line_count, 255);
}

TEST_F(TextDropFile, LineReadersCutLongLinesAndKeepFieldsInBounds) {
    load("2400 BAUD,N,8,1\r\nNEXT\r\n");
    EXPECT_EQ(next(5), "2400 ");
    EXPECT_EQ(next(), "NEXT");

    const std::pair<const char *, int16_t> flags[] = {{"Y", 1}, {"y", 1}, {"N", 0}, {"n", 0}, {"Yes", 1}, {"", 0}};
    for (const auto &[line, value] : flags) {
        load(std::string(line) + "\r\nAFTER\r\n");
        EXPECT_EQ(drop_line_flag(), value) << line;
        EXPECT_EQ(next(), "AFTER") << line;
    }

    const std::pair<const char *, int16_t> numbers[] = {
        {"  42", 42}, {"\t-17x", -17}, {"+8", 8}, {"ABC", 0}, {"", 0}, {"99999", int16_t(99999 - 65536)}};
    for (const auto &[line, value] : numbers) {
        load(std::string(line) + "\r\n");
        EXPECT_EQ(drop_line_number(5), value) << line;
    }
    load("123456789\r\n");
    EXPECT_EQ(drop_line_number(3), 123) << "only n characters are taken";
}

TEST_F(TextDropFile, DateLineBecomesYearMonthDay) {
    char date[7] = "";
    load("12/31/93\r\nDATE 01/15/94\r\n1/5/94\r\n");
    drop_line_date(date);
    EXPECT_STREQ(date, "931231");
    drop_line_date(date);
    EXPECT_STREQ(date, "940115") << "the last eight characters are the date";
    drop_line_date(date);
    EXPECT_STREQ(date, "940115") << "a line too short for a date leaves the field as it was";
    EXPECT_EQ(drop_cursor, drop_text_end);
}

TEST_F(TextDropFile, NamesSplitIntoFullAndFirstName) {
    drop_split_name("JOHN SMITH");
    EXPECT_STREQ(caller_info.full_name, "JOHN SMITH");
    EXPECT_STREQ(caller_info.first_name, "JOHN");

    drop_split_name("ABCDEFGHIJKLMNOPQRST JONES AND A LONG TAIL");
    EXPECT_STREQ(caller_info.full_name, "ABCDEFGHIJKLMNOPQRST JONE");
    EXPECT_STREQ(caller_info.first_name, "ABCDEFGHIJKLMN");

    drop_split_name(" LEADING");
    EXPECT_STREQ(caller_info.first_name, "");
}

TEST_F(TextDropFile, JoinedLinesShareOneBlankAndStayInTheirLimit) {
    char joined[26];
    load("JOHN\r\nSMITH\r\nNEXT\r\n");
    drop_join_lines(joined, 25);
    EXPECT_STREQ(joined, "JOHN SMITH");
    EXPECT_EQ(next(), "NEXT");

    load("JOHN\r\n\r\nNEXT\r\n");
    drop_join_lines(joined, 25);
    EXPECT_STREQ(joined, "JOHN ") << "an empty second line leaves a trailing blank";

    load("ABCDEFGHIJKLMNOPQRST\r\nUVWXYZ1234\r\nNEXT\r\n");
    drop_join_lines(joined, 25);
    EXPECT_STREQ(joined, "ABCDEFGHIJKLMNOPQRST UVWX");
    EXPECT_EQ(next(), "NEXT");

    load("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\r\nSECOND\r\nNEXT\r\n");
    drop_join_lines(joined, 25);
    EXPECT_STREQ(joined, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(next(), "NEXT") << "the rest of both lines is skipped";

    load("ONLY\r\n");
    drop_join_lines(joined, 25);
    EXPECT_STREQ(joined, "ONLY ");
}

TEST_F(TextDropFile, MissingFileNamesThePathAsGivenAndWhy) {
    EXPECT_EQ(read("missing/zone/door.sys"), 1);
    EXPECT_EQ(path_, "missing/zone/door.sys");
    EXPECT_EQ(row(1), "ERROR: Unable to open: missing/zone/door.sys (no such path)");
    EXPECT_EQ(caller_info.drop_image, nullptr);
    EXPECT_EQ(caller_info.drop_format, drop_none);
}

// Every way a drop file can fail to open names its reason; one the account may only read is read.
TEST_F(TextDropFile, OpenFailuresSayWhyAndAReadOnlyFileIsRead) {
    put_file("door.sys", fixture("DOOR.SYS"));
    chmod("door.sys", 0444);
    EXPECT_EQ(read("door.sys"), 0) << row(1);
    EXPECT_STREQ(caller_info.first_name, "JOHN");
    EXPECT_STREQ(drop_warning, "");

    std::filesystem::create_directory("folder.sys");
    const std::pair<const char *, const char *> cases[] = {
        {"nothere.sys", "ERROR: Unable to open: nothere.sys (no such file)"},
        {"no/such/door.sys", "ERROR: Unable to open: no/such/door.sys (no such path)"},
        {"folder.sys", "ERROR: Unable to open: folder.sys (not a file)"},
    };
    for (const auto &[path, message] : cases) {
        fresh();
        m.video.reset();
        EXPECT_EQ(read(path), 1) << path;
        EXPECT_EQ(row(1), message);
    }
}

TEST_F(TextDropFile, OtherProgramsCanOpenTheFileWhileTheCallHoldsIt) {
    ASSERT_EQ(read_bytes("door.sys", fixture("DOOR.SYS")), 0);
    ASSERT_NE(caller_info.drop_handle, 0);
    uint16_t other;
    ASSERT_EQ(drop_block_open("DOOR.SYS", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, &other), 1);
    drop_block_close(other);
}

TEST_F(TextDropFile, EmptyFileIsAReadError) {
    EXPECT_EQ(read_bytes("door.sys", ""), 1);
    EXPECT_EQ(row(1), "Error reading: door.sys");
    EXPECT_EQ(caller_info.drop_handle, 0) << "the file is not left open";
}

TEST_F(TextDropFile, EmptyPathIsReadInTheDoorSysLayoutAndFailsToOpen) {
    EXPECT_EQ(drop_read_by_name(nullptr), 1);
    EXPECT_EQ(row(1), "ERROR: Unable to open: (no drop file named)");
}

TEST_F(TextDropFile, OnlyTheFirst4095BytesAreRead) {
    std::string text = fixture("DOOR.SYS");
    text.replace(text.find("LIKES DOORS"), 11, std::string(5000, 'C'));
    ASSERT_EQ(read_bytes("door.sys", text), 0);
    EXPECT_EQ(caller_info.drop_image_length, 4095);
    EXPECT_EQ(std::memcmp(caller_info.drop_image, text.data(), 4095), 0);
    EXPECT_EQ(std::string(caller_info.user.comment1), std::string(30, 'C'));
    EXPECT_STREQ(caller_info.doors_opened_text, "") << "lines past the first 4095 bytes read as empty";
}

TEST_F(TextDropFile, LogonTimeIsWhenTheDoorStarted) {
    ASSERT_EQ(read_bytes("generic.sys", fixture("GENERIC.SYS")), 0);
    EXPECT_STREQ(caller_info.logon_time, "10:00");
    EXPECT_STREQ(start_time, "10:00:00");
}

// A DOOR.SYS-layout file whose conference list (line 23) is the only thing long enough to matter.
std::string conference_file() {
    return lines_of({"COM0:",
                     "",
                     "8",
                     "1",
                     "",
                     "Y",
                     "N",
                     "N",
                     "N",
                     "JOHN DOE",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "",
                     "60",
                     "GR",
                     "",
                     "",
                     "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"});
}

class TextDropFileLowMemory : public CallerTest {
protected:
    // Room for the text image and extra bytes besides.
    explicit TextDropFileLowMemory(size_t extra = 100) : CallerTest(heap_of(extra)) {}
    static pc::MachineConfig heap_of(size_t extra) {
        pc::MachineConfig c;
        c.memory_limit = 4095 + extra;
        return c;
    }
};

TEST_F(TextDropFileLowMemory, NoRoomForTheLineListIsReported) {
    EXPECT_EQ(read_bytes("door.sys", fixture("DOOR.SYS")), 1);
    EXPECT_EQ(row(1), "Unable to allocate memory");
}

class ConferenceListLowMemory : public TextDropFileLowMemory {
protected:
    // The line list fits, with 10 bytes to spare: too few for a copy of line 23.
    ConferenceListLowMemory() : TextDropFileLowMemory(conference_file().size() + 1 + 10) {}
};

TEST_F(ConferenceListLowMemory, NoRoomForTheConferenceListIsReported) {
    EXPECT_EQ(read_bytes("door.sys", conference_file()), 1);
    EXPECT_EQ(row(1), "Unable to allocate memory");
}

} // namespace
} // namespace caller_test
