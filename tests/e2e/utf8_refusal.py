#!/usr/bin/env python3
"""The lock program's refusal to a caller on a utf8 line whose first name begins with CP437 80h (C with a
cedilla): the caller reads the name as UTF-8, "\\u00c7LINE", and never a raw 80h; the whole stream is
valid UTF-8, and the call ends at the caller's Enter with errorlevel 1.

    utf8_refusal.py PROGRAM WORK_DIR MAKE_PCBOARD
Exits 0 when all held, 1 with the first failure. Every wait is bounded."""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import free_port  # noqa: E402
from stalled_caller import read_to_end

FIRST_NAME_AT = 25
PROMPT = b" Press (Enter) to continue: "


def main(argv):
    program, work, make_pcboard = argv[1:4]
    node = os.path.join(work, "node")
    os.makedirs(node)
    drop = os.path.join(node, "PCBOARD.SYS")
    subprocess.run([make_pcboard, drop], check=True)
    with open(drop, "r+b") as f:
        f.seek(FIRST_NAME_AT)
        f.write(b"\x80LINE".ljust(15))
    open(os.path.join(node, "VORASIN.DAT"), "w").close()
    port = free_port()
    env = dict(os.environ, VPC_COM1=f"listen:127.0.0.1:{port},utf8", VPC_CONSOLE="none")
    door = subprocess.Popen([program, "PCBOARD.SYS"], cwd=node, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                caller = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                if time.monotonic() > deadline:
                    print("FAIL: could not call the door")
                    return 1
                time.sleep(0.02)
        got = b""
        while PROMPT not in got:
            data = caller.recv(4096)
            if not data:
                break
            got += data
        if PROMPT not in got:
            print(f"FAIL: no prompt; the caller got {got!r}")
            return 1
        caller.sendall(b"\r")
        got += read_to_end(caller)
        status = door.wait(timeout=10)
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
    if b" Sorry, \x1b[1;33;40m\xc3\x87LINE\x1b[1;32;40m," not in got:
        print(f"FAIL: the name is not the UTF-8 of its glyphs: {got!r}")
        return 1
    if b"\x80" in got.replace(b"\xc3\x87", b""):
        print(f"FAIL: a raw 80h reached the caller: {got!r}")
        return 1
    try:
        got.decode("utf-8")
    except UnicodeDecodeError as e:
        print(f"FAIL: the caller's stream is not UTF-8 ({e}): {got!r}")
        return 1
    if status != 1:
        print(f"FAIL: the program ended with {status}, expected 1")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
