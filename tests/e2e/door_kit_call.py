#!/usr/bin/env python3
"""A caller on a door built against the installed kit, through a socket handed to the door as COM1.

    door_kit_call.py SCENARIO PROGRAM NODE_DIR

SCENARIO is
    hello   the minimal door: every byte it sends is checked, and its errorlevel 5
    door32  the same through a DOOR32.SYS that names the socket as a serial handle, with no VPC_COM1
    wall    the wall: the caller writes a line, declines a second one and gets the farewell
NODE_DIR is the door's current directory; it holds the drop file PCBOARD.SYS (door32 writes its own). Exits 0 when everything
matched, 1 with what differed. Every wait is bounded."""
import os
import select
import socket
import subprocess
import sys
import time

WAIT = 20.0


def main():
    scenario, program, node = sys.argv[1], sys.argv[2], sys.argv[3]
    ours, theirs = socket.socketpair()
    env = dict(os.environ, VPC_COM1="fd:%d" % theirs.fileno(), VPC_CONSOLE="none")
    drop = "PCBOARD.SYS"
    if scenario == "door32":
        drop = "door32.sys"
        del env["VPC_COM1"]
        with open(os.path.join(node, drop), "w") as f:
            f.write("1\r\n%d\r\n38400\r\nTest BBS\r\n42\r\nJane Doe\r\njane\r\n100\r\n60\r\n1\r\n3\r\n" % theirs.fileno())
    door = subprocess.Popen([program, drop], cwd=node, env=env, pass_fds=[theirs.fileno()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    theirs.close()
    got = b""

    def read_until(text):
        nonlocal got
        deadline = time.monotonic() + WAIT
        while text not in got:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([ours], [], [], left)[0]:
                fail("waited %.0f s for %r; the caller got %r" % (WAIT, text, got))
            data = ours.recv(4096)
            if not data:
                fail("the line closed before %r came; the caller got %r" % (text, got))
            got += data

    def read_to_end():
        nonlocal got
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([ours], [], [], left)[0]:
                fail("the door did not close the line; the caller got %r" % got)
            data = ours.recv(4096)
            if not data:
                return
            got += data

    def fail(why):
        door.kill()
        print("FAIL: " + why)
        print(door.communicate()[1].decode(errors="replace"))
        sys.exit(1)

    if scenario in ("hello", "door32"):
        read_to_end()
        name = b"JANE" if scenario == "hello" else b"Jane"
        expected = (b"\r\nHello, " + name + b"! You may stay 60 minutes.\r\n"
                    b"\r\n\x1b[1;35;40mReturning to system, Please wait...      \r\n")
        if got != expected:
            fail("the caller got %r, expected %r" % (got, expected))
        level = 5
    else:
        read_until(b"Write on the wall? ")
        ours.sendall(b"y")
        read_until(b"Your line: ")
        ours.sendall(b"Hello over a socket\r")
        read_until(b"It is on the wall.\r\n")
        read_until(b"Write on the wall? ")
        ours.sendall(b"\r")
        read_to_end()
        if not got.endswith(b"Back to the board. See you on the wall!\r\n"):
            fail("the call did not end with the wall's farewell: %r" % got[-200:])
        level = 0
    try:
        status = door.wait(WAIT)
    except subprocess.TimeoutExpired:
        fail("the door did not end")
    if status != level:
        fail("the door ended with %d, expected %d" % (status, level))
    print("PASS: " + scenario)


if __name__ == "__main__":
    main()
