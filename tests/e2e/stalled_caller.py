#!/usr/bin/env python3
"""Callers who stop reading, on the real clock, end to end.

    stalled_caller.py BUILD_DIR WORK_DIR MAKE_PCBOARD

1. showlines (a door on the library) shows 3000 numbered lines of 64 bytes on an inherited socket pair
   with 4 KiB buffers (VPC_COM1=fd:3) to a caller who reads nothing for two seconds, then 64 bytes every
   2 ms: on the 8250 to the end, on the 16550A for two seconds and then at once. Every line arrives, in
   order, up to the farewell, and the door ends by itself with status 0.
2. The lock program's refusal, its console lent to vpc-attach in a tmux terminal: the sysop opens the
   chat (F10) and the caller, on TCP (with a small window of its own, on the 8250) and on a socket pair
   (fd:3, default buffers, on the 16550A), types on without reading anything. The kernel holds under 16 KiB of the door's output for it, the port page shows
   CTS 0, and F8 ends the program within 15 s.
3. showlines to a caller who sends XOFF after its first lines, so that the queue fills: the sysop's F8
   ends the wait for room at once, and the caller's XON a second later lets the sysop's farewell out.
Exits 0 when all held, 1 with the first failure. Every wait is bounded."""
import os
import re
import select
import socket
import subprocess
import sys
import time
import fcntl
import struct
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import free_port  # noqa: E402
from tmux_terminal import Terminal  # noqa: E402

LINES = 3000
HELD_LIMIT = 16 * 1024


class Failure(Exception):
    pass


def numbered_lines(count):
    out = bytearray()
    for i in range(count):
        head = b"%06d " % i
        tail = bytes(ord("a") + (i + n) % 26 for n in range(len(head), 62))
        out += head + tail + b"\r\n"
    return bytes(out)


def read_to_end(sock):
    """Everything until the far end closes (within the socket's time-out between reads)."""
    got = bytearray()
    while True:
        data = sock.recv(65536)
        if not data:
            return bytes(got)
        got += data


def socket_pair(small):
    a, b = socket.socketpair()
    if small:
        for s in (a, b):
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return a, b


def start_with_fd3(argv, cwd, env, door_end):
    """Starts argv with door_end as its descriptor 3."""
    os.dup2(door_end.fileno(), 3)
    try:
        return subprocess.Popen(argv, cwd=cwd, env=env, pass_fds=(3,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(cwd, "door.err"), "wb"))
    finally:
        os.close(3)


def show_lines(build, work, make_pcboard, uart, slow_for):
    node = os.path.join(work, "lines-" + uart)
    os.makedirs(node)
    subprocess.run([make_pcboard, os.path.join(node, "PCBOARD.SYS")], check=True)
    caller, door_end = socket_pair(small=True)
    if caller.fileno() == 3:
        keep = caller.dup()
        caller.close()
        caller = keep
    env = dict(os.environ, VPC_COM1="fd:3,uart=" + uart, VPC_CONSOLE="none")
    door = start_with_fd3([os.path.join(build, "programs", "showlines"), "PCBOARD.SYS", str(LINES)], node, env,
                          door_end)
    door_end.close()
    time.sleep(2)  # the caller reads nothing
    got = bytearray()
    slow_until = time.monotonic() + slow_for
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([caller], [], [], 5)
        if not ready:
            break
        data = caller.recv(64 if time.monotonic() < slow_until else 65536)
        if not data:
            break
        got += data
        if time.monotonic() < slow_until:
            time.sleep(0.002)
    try:
        status = door.wait(timeout=10)
    except subprocess.TimeoutExpired:
        door.kill()
        door.wait()
        lines = got.count(b"\n")
        raise Failure(f"{uart}: showlines still running after the caller stopped getting bytes "
                      f"({len(got)} bytes, {lines} lines)")
    want = numbered_lines(LINES)
    # Whatever the start-up sends comes first (a line end), then the lines, then the farewell.
    got = got[max(got.find(b"000000 "), 0):]
    if not got.startswith(want):
        same = 0
        while same < min(len(got), len(want)) and got[same] == want[same]:
            same += 1
        raise Failure(f"{uart}: the caller got {len(got)} bytes; the first {same} as sent, "
                      f"then {bytes(got[same:same + 20])!r}")
    if status != 0:
        raise Failure(f"{uart}: showlines ended with {status}")
    caller.close()



def end_all(door, term, caller):
    """What a scenario leaves behind, however it went."""
    if door.poll() is None:
        door.kill()
        door.wait()
    term.stop()
    caller.close()


def within(seconds, what, condition, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(step)
    if not condition():
        raise Failure(f"{what} (within {seconds} s)")


def door_send_q(port):
    """What the kernel holds of the door's output on its TCP connection (its Send-Q), in bytes."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( sport = :{port} )"], capture_output=True,
                         text=True).stdout.split()
    return int(out[1]) if len(out) > 1 else 0


def unread_by(sock):
    buf = fcntl.ioctl(sock.fileno(), termios.FIONREAD, struct.pack("i", 0))
    return struct.unpack("i", buf)[0]


def chat_with_a_caller_who_stopped_reading(build, work, make_pcboard, kind):
    node = os.path.join(work, "chat-" + kind)
    os.makedirs(node)
    subprocess.run([make_pcboard, os.path.join(node, "PCBOARD.SYS")], check=True)
    open(os.path.join(node, "VORASIN.DAT"), "w").close()
    console = os.path.join(node, "node.console")
    env = dict(os.environ, VPC_CONSOLE="socket:" + console)
    program = [os.path.join(build, "vorasin"), "PCBOARD.SYS"]
    if kind == "tcp":
        port = free_port()
        env["VPC_COM1"] = f"listen:127.0.0.1:{port},baud=115200,uart=8250"
        door = subprocess.Popen(program, cwd=node, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(node, "door.err"), "wb"))
        deadline = time.monotonic() + 10
        while True:
            try:
                # A caller's window as small as the door's: its own kernel takes little of the output either,
                # so that the door's side fills within the test's few seconds of typing.
                caller = socket.socket()
                caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                caller.settimeout(1)
                caller.connect(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise Failure("could not call the door")
                time.sleep(0.02)
        held = lambda: door_send_q(port)
    else:
        caller, door_end = socket_pair(small=False)
        if caller.fileno() == 3:
            keep = caller.dup()
            caller.close()
            caller = keep
        env["VPC_COM1"] = "fd:3,baud=115200"
        door = start_with_fd3(program, node, env, door_end)
        door_end.close()
        held = lambda: unread_by(caller)
    term = Terminal("stalled", Failure)
    try:
        # The caller reads the refusal up to its prompt, and from then on reads nothing.
        caller.settimeout(10)
        got = b""
        while b"Press (Enter)" not in got:
            data = caller.recv(4096)
            if not data:
                raise Failure(f"{kind}: the line closed before the prompt")
            got += data
        within(5, f"{kind}: the console socket", lambda: os.path.exists(console))
        term.start(f"{os.path.join(build, 'vpc-attach')} {console}")
        shows = lambda text: any(text in row for row in term.rows())
        within(10, f"{kind}: the refusal on the attached console", lambda: shows("Please try again later!"))
        term.keys("F10")
        within(10, f"{kind}: the chat on the attached console", lambda: shows("Press (ESC) to end chat mode."))
        # The caller types on, 400 keys every 50 ms, for three seconds, and never reads: at 115200 baud the
        # door echoes some 24 KiB, more than the buffers on the way hold.
        # On a loaded machine the door may take longer to fill what lies between it and the caller: the
        # typing goes on (up to 20 s) until what the kernel holds has stopped growing for a second.
        caller.setblocking(False)
        most = 0
        typing_start = time.monotonic()
        grew = typing_start
        while time.monotonic() - typing_start < 20:
            try:
                caller.send(b"x" * 400)
            except BlockingIOError:
                pass
            now_held = held()
            if now_held > most:
                most = now_held
                grew = time.monotonic()
            now = time.monotonic()
            if now - typing_start >= 3 and most > 0 and now - grew >= 1:
                break
            time.sleep(0.05)
        for _ in range(20):
            most = max(most, held())
            time.sleep(0.05)
        if most >= HELD_LIMIT:
            raise Failure(f"{kind}: the kernel held {most} bytes of the door's output for the caller")
        term.keys("M-h")
        time.sleep(0.3)
        term.keys("M-h")
        try:
            within(10, f"{kind}: the port page with CTS 0", lambda: re.search(r"CTS: 0", term.rows()[23]))
        except Failure:
            print("\n".join(term.rows()))
            raise
        start = time.monotonic()
        term.keys("F8")
        try:
            status = door.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure(f"{kind}: the program had not ended 15 s after F8")
        if status != 1:
            raise Failure(f"{kind}: the program ended with {status}, expected 1")
        print(f"{kind}: most held {most} bytes, ended {time.monotonic() - start:.1f} s after F8")
    finally:
        end_all(door, term, caller)


def exit_key_while_the_caller_holds_xoff(build, work, make_pcboard):
    """showlines to a caller who sends XOFF after its first lines: the queue fills and the door waits for room; the
    sysop's F8 through vpc-attach ends the wait at once, and the caller's XON lets the farewell out."""
    node = os.path.join(work, "xoff")
    os.makedirs(node)
    subprocess.run([make_pcboard, os.path.join(node, "PCBOARD.SYS")], check=True)
    console = os.path.join(node, "node.console")
    caller, door_end = socket_pair(small=True)
    if caller.fileno() == 3:
        keep = caller.dup()
        caller.close()
        caller = keep
    env = dict(os.environ, VPC_COM1="fd:3", VPC_CONSOLE="socket:" + console)
    door = start_with_fd3([os.path.join(build, "programs", "showlines"), "PCBOARD.SYS", str(LINES)], node, env,
                          door_end)
    door_end.close()
    term = Terminal("stalled", Failure)
    try:
        within(5, "xoff: the console socket", lambda: os.path.exists(console))
        term.start(f"{os.path.join(build, 'vpc-attach')} {console}")
        within(10, "xoff: the page on the attached console", lambda: any("ALT-H=Help" in r for r in term.rows()))
        # The first lines have come: the caller holds the output, and reads on what was on its way.
        caller.settimeout(10)
        got = bytearray(caller.recv(64))
        caller.sendall(b"\x13")
        caller.setblocking(False)
        end = time.monotonic() + 1
        while time.monotonic() < end:
            try:
                got += caller.recv(65536)
            except BlockingIOError:
                time.sleep(0.01)
        if door.poll() is not None:
            raise Failure(f"xoff: showlines ended with {door.returncode} before the F8")
        start = time.monotonic()
        term.keys("F8")
        time.sleep(1)
        caller.sendall(b"\x11")
        caller.settimeout(10)
        try:
            got += read_to_end(caller)
            status = door.wait(timeout=15)
        except (socket.timeout, subprocess.TimeoutExpired):
            raise Failure(f"xoff: showlines still running {time.monotonic() - start:.1f} s after F8")
        took = time.monotonic() - start
        if not got.endswith(b"\x07Sysop has requested your return to the board..."):
            raise Failure(f"xoff: the caller's last bytes were {bytes(got[-60:])!r}, not the sysop's farewell")
        if status != 0 or took > 10:
            raise Failure(f"xoff: showlines ended with {status} {took:.1f} s after F8")
        print(f"xoff: ended {took:.1f} s after F8")
    finally:
        end_all(door, term, caller)


def main(argv):
    build, work, make_pcboard = argv[1:4]
    try:
        # On the 8250 the caller reads slowly to the end, so that the door ends while its output is held.
        show_lines(build, work, make_pcboard, "8250", slow_for=60)
        show_lines(build, work, make_pcboard, "16550a", slow_for=2)
        for kind in ("tcp", "pair"):
            chat_with_a_caller_who_stopped_reading(build, work, make_pcboard, kind)
        exit_key_while_the_caller_holds_xoff(build, work, make_pcboard)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
