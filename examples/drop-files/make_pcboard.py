#!/usr/bin/env python3
"""Writes the PCBOARD.SYS (newer layout) of a remote caller on COM1 at 38400 with ANSI, as a BBS leaves it
for the door, to try the door without a BBS; and checks a door's write-back of it (make_pcboard.py --help).

The record is 128 bytes; twelve further bytes follow it, as some BBSs append, so that a door can be seen
to write back exactly what it read and keep the file's length. The lock program neither gives nor takes
minutes and never runs the time check at its Enter prompt, so the credit minutes at offset 78 are written
back as they were (credit plus no adjustment) and so are the minutes left at offset 109; the old date
shows that the write-back happened at all."""
import os
import struct
import sys

FIRST_NAME = "JANE"
CREDIT_MINUTES = 12
MINUTES_LEFT = 60
TRAILER = b"EXTRA-BYTES!"


def pad(text, width):
    data = text.encode("ascii")
    assert len(data) <= width
    return data + b" " * (width - len(data))


def word(value):
    return struct.pack("<h", value)


def record():
    r = b""
    r += b"-1"                       # 0 local display on
    r += b" 0"                       # 2 printer
    r += b" 0"                       # 4 page bell
    r += b" 0"                       # 6 caller alarm
    r += b" "                        # 8 sysop flag
    r += b"-1"                       # 9 error-correcting connection
    r += b"Y"                        # 11 graphics: ANSI
    r += b" "                        # 12 node chat status
    r += pad("38400", 5)             # 13 speed between computer and modem
    r += pad("38400", 5)             # 18 connect speed
    r += word(42)                    # 23 USERS record number
    r += pad(FIRST_NAME, 15)         # 25 first name
    r += pad("SECRET", 12)           # 40 password
    r += word(600)                   # 52 log-on minute
    r += word(-30)                   # 54 minutes used today, negated
    r += b"10:00"                    # 56 log-on time
    r += word(90)                    # 61 minutes allowed
    r += word(1024)                  # 63 download kilobytes
    r += bytes([1])                  # 65 conference
    r += bytes(5)                    # 66 conferences joined
    r += bytes(5)                    # 71 conferences scanned
    r += word(0)                     # 76 conference add time
    r += word(CREDIT_MINUTES)        # 78 credit minutes
    r += pad("", 4)                  # 80 language
    r += pad("JANE DOE", 25)         # 84 full name
    r += word(MINUTES_LEFT)          # 109 minutes remaining
    r += bytes([3])                  # 111 node number
    r += b"23:30"                    # 112 next event (the colon at 114 marks this layout)
    r += b" 0"                       # 117 event not active
    r += b" 0"                       # 119 event does not slide
    r += bytes(4)                    # 121 memorized message
    r += b"1"                        # 125 COM1
    r += b"  "                       # 126 not read
    assert len(r) == 128, len(r)
    return r + TRAILER


OLD_DATE = 946684800  # 2000-01-01 00:00:00 UTC


def write(path):
    with open(path, "wb") as f:
        f.write(record())
    os.utime(path, (OLD_DATE, OLD_DATE))


def written_back(path):
    """Returns a list of what is wrong with the file after the call (empty when all is well)."""
    expected = record()
    with open(path, "rb") as f:
        data = f.read()
    problems = []
    if os.stat(path).st_mtime <= OLD_DATE + 86400:
        problems.append("PCBOARD.SYS was not written back (its date did not change)")
    if len(data) != len(expected):
        problems.append(f"PCBOARD.SYS is {len(data)} bytes long after the call, it was {len(expected)}")
    credit, = struct.unpack_from("<h", data, 78) if len(data) >= 80 else (None,)
    left, = struct.unpack_from("<h", data, 109) if len(data) >= 111 else (None,)
    if credit != CREDIT_MINUTES:
        problems.append(f"the credit-minutes word at 78 holds {credit}, expected {CREDIT_MINUTES}")
    if left != MINUTES_LEFT:
        problems.append(f"the minutes-left word at 109 holds {left}, expected {MINUTES_LEFT}")
    for i in range(min(len(data), len(expected))):
        if data[i] != expected[i]:
            problems.append(f"byte {i} of PCBOARD.SYS is {data[i]:#04x} after the call, it was {expected[i]:#04x}")
            break
    return problems


USAGE = """usage: make_pcboard.py FILE
       make_pcboard.py --written-back FILE

Writes FILE as the PCBOARD.SYS (newer layout) that a BBS leaves for a door: a
remote caller, JANE DOE, on COM1 at 38400 with ANSI, node 3, 60 minutes left,
dated 1 January 2000. With --written-back, checks instead that a door wrote
FILE back whole after the call (its date changed, its bytes and length kept);
prints what is wrong and ends with 1 if anything is."""


def main(args):
    if args in (["--help"], ["-h"]):
        print(USAGE)
        return 0
    if len(args) == 2 and args[0] == "--written-back":
        problems = written_back(args[1])
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(args) != 1 or args[0].startswith("-"):
        print(USAGE, file=sys.stderr)
        return 2
    write(args[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
