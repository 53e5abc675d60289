// A door's own files through the block operations: the reason of every failure, the size, truncation
// and region locks.
#include <sys/stat.h>

#include "tests/door/door_fixture.h"

namespace door_unit {
namespace {

// Groups the tests of the drop_block calls, which report by return value and by drop_block_error
// together: 0 can mean a refusal or merely the end of a file, and only the error tells them apart.
class Blocks : public DoorCall {};

TEST_F(Blocks, EachFailureLeavesItsDosReason) {
    write_file("SCORES.DAT", "0123456789");
    write_file("RO.DAT", "x");
    chmod("RO.DAT", 0444);
    uint16_t held, locked, h;
    // This open stays in place through the whole table: it denies writing to others, which refuses
    // the fourth case, and it is itself in use, which refuses the deny-all of the fifth.
    ASSERT_TRUE(drop_block_open("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_WRITE, &held));
    struct Case {
        const char *path;
        uint8_t mode;
        uint16_t reason;
    } cases[] = {
        {"NONE.DAT", DOS_ACCESS_READ, DOS_ERR_FILE_NOT_FOUND},
        {"NODIR/NONE.DAT", DOS_ACCESS_READ, DOS_ERR_PATH_NOT_FOUND},
        {"RO.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, DOS_ERR_ACCESS_DENIED},
        {"SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_NONE, DOS_ERR_SHARING}, // another writer
        {"SCORES.DAT", DOS_ACCESS_READ | DOS_SHARE_DENY_ALL, DOS_ERR_SHARING},
        {"SCORES.DAT", 0x07, DOS_ERR_BAD_ACCESS},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(drop_block_open(c.path, c.mode, &h), 0) << c.path;
        EXPECT_EQ(drop_block_error, c.reason) << c.path << " mode " << int(c.mode);
    }
    // The file on disk is SCORES.DAT, so the lower-case name has to be matched without regard to
    // case for the create to be refused.
    EXPECT_EQ(drop_block_create("scores.dat", &h), 0);
    EXPECT_EQ(drop_block_error, DOS_ERR_FILE_EXISTS);
    uint8_t buf[4];
    EXPECT_EQ(drop_block_read(17, buf, 4), 0);
    EXPECT_EQ(drop_block_error, DOS_ERR_BAD_HANDLE);

    // A region another open has locked.
    ASSERT_TRUE(drop_block_open("SCORES.DAT", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &locked));
    // Locks two bytes from offset 4, bytes 4 and 5. The first read of four takes bytes 0 to 3 and
    // stops just short of them; the next would start inside.
    ASSERT_TRUE(drop_block_lock(held, 4, 2));
    EXPECT_EQ(drop_block_error, 0);
    EXPECT_EQ(drop_block_read(locked, buf, 4), 4);
    EXPECT_EQ(drop_block_read(locked, buf, 4), 0);
    EXPECT_EQ(drop_block_error, DOS_ERR_LOCK_VIOLATION);
    // Bytes 5 to 14 overlap the held region in byte 5 alone, which is enough to refuse the lock.
    EXPECT_EQ(drop_block_lock(locked, 5, 10), 0);
    EXPECT_EQ(drop_block_error, DOS_ERR_LOCK_VIOLATION);
    ASSERT_TRUE(drop_block_unlock(held, 4, 2));
    EXPECT_EQ(drop_block_read(locked, buf, 4), 4);
    EXPECT_EQ(drop_block_error, 0);
    drop_block_close(locked);
    drop_block_close(held);
}

TEST_F(Blocks, SizeKeepsThePositionAndTruncateCutsOrExtends) {
    write_file("SCORES.DAT", "0123456789");
    uint16_t h;
    ASSERT_TRUE(drop_block_open("SCORES.DAT", DOS_ACCESS_READ_WRITE | DOS_SHARE_DENY_ALL, &h));
    ASSERT_TRUE(drop_block_seek(h, 3));
    EXPECT_EQ(drop_block_size(h), 10);
    char c;
    // Reading '3' here shows that asking for the size put the position back at 3.
    ASSERT_EQ(drop_block_read(h, &c, 1), 1);
    EXPECT_EQ(c, '3');
    ASSERT_TRUE(drop_block_truncate(h, 4));
    EXPECT_EQ(drop_block_size(h), 4);
    EXPECT_EQ(drop_block_read(h, &c, 1), 0) << "the position is at the new end";
    EXPECT_EQ(drop_block_error, 0) << "the end of a file is no failure";
    ASSERT_TRUE(drop_block_truncate(h, 6));
    drop_block_close(h);
    // The explicit length keeps the two zero bytes that growing from 4 to 6 added; a plain literal
    // would end at the first.
    EXPECT_EQ(read_file("SCORES.DAT"), std::string("0123\0\0", 6));
    // A closed handle gives -1, since 0 is a valid size.
    EXPECT_EQ(drop_block_size(h), -1);
    EXPECT_EQ(drop_block_error, DOS_ERR_BAD_HANDLE);

    write_file("RO.DAT", "keep");
    chmod("RO.DAT", 0444);
    ASSERT_TRUE(drop_block_open("RO.DAT", DOS_ACCESS_READ | DOS_SHARE_DENY_NONE, &h));
    EXPECT_EQ(drop_block_truncate(h, 0), 0);
    EXPECT_EQ(drop_block_error, DOS_ERR_ACCESS_DENIED);
    drop_block_close(h);
    EXPECT_EQ(read_file("RO.DAT"), "keep");
}

} // namespace
} // namespace door_unit
