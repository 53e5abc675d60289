#!/usr/bin/env python3
"""The sysop at the node's own terminal while a caller is on COM1 over TCP: the lock program runs with
VPC_CONSOLE=tty in a private tmux server and refuses the caller, who waits at the Enter prompt; the sysop
then works the hot keys and the caller checks every byte the door sends.

    sysop_console.py PROGRAM WORK_DIR MAKE_PCBOARD

Three calls. The hot keys, in order: the status line as the sysop sees it; Alt-H through the key help and
port pages and back; Alt-N, Alt-N and Alt-X; F3; F9 twice; F10 with both sides typing; F5 running a
command in a shell and coming back; F8 ending the call with the sysop's farewell and errorlevel 1, and
PCBOARD.SYS holding the toggles. Then the caller's Enter sent while the shell runs, taken once it ends;
and a local Ctrl-C ending the call.
Exits 0 when all matched, 1 with the first difference. Every wait is bounded."""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import free_port  # noqa: E402
from tmux_terminal import Terminal  # noqa: E402

WAIT_SECONDS = 10
ESC = b"\x1b"
NL = b"\r\n"
PROMPT = b" Press (Enter) to continue: "
# A hang-up ends the door within a few tenths of a second; the bound leaves room for a loaded machine.
HANGUP_SECONDS = 2.0


class Failure(Exception):
    pass



class Caller:
    def __init__(self, port):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise Failure(f"could not call the door on port {port}")
                time.sleep(0.02)
        self.sock.setblocking(False)
        self.data = b""
        self.closed = False

    def pump(self, seconds):
        if self.closed:
            return
        ready, _, _ = select.select([self.sock], [], [], max(0.0, seconds))
        if ready:
            try:
                chunk = self.sock.recv(65536)
            except (BlockingIOError, ConnectionResetError):
                chunk = b""
            if not chunk:
                self.closed = True
            self.data += chunk

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)


def until(what, condition, caller, seconds=WAIT_SECONDS):
    """Pumps the caller's line until condition() holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        caller.pump(0.05)
    if not condition():
        raise Failure(f"{what} (within {seconds} s)")


def expect_bytes(what, pattern, data):
    if not re.fullmatch(pattern, data, re.S):
        raise Failure(f"{what}: the caller got {data!r}, expected the pattern {pattern!r}")


def pad(text, n):
    return text[:n].ljust(n)


def run(program, work, make_pcboard, scenario):
    """One call on a fresh node folder under work, played by scenario."""
    work = os.path.join(work, scenario.__name__)
    node = os.path.join(work, "node")
    os.makedirs(node)
    subprocess.run([sys.executable, make_pcboard, os.path.join(node, "PCBOARD.SYS")], check=True)
    open(os.path.join(node, "VORASIN.DAT"), "w").close()
    shell = os.path.join(work, "shell.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nPS1='shell> ' exec bash --norc --noprofile -i\n")
    os.chmod(shell, 0o755)
    port = free_port()
    exit_file = os.path.join(work, "exit")
    env = (f"VPC_COM1=listen:127.0.0.1:{port} VPC_CONSOLE=tty COMSPEC={shell} "
           f"VPC_SCREEN_DUMP={os.path.join(work, 'dump.txt')}")
    term = Terminal("sysop", Failure)
    term.start(f"cd {node} && env {env} {program} PCBOARD.SYS; echo $? > {exit_file}; sleep 5")
    caller = None
    try:
        caller = Caller(port)
        until("the refusal and its Enter prompt never reached the caller",
              lambda: caller.data.endswith(PROMPT), caller)
        scenario(term, caller, node, exit_file, work)
    except Failure as e:
        raise Failure(f"{scenario.__name__}: {e}")
    finally:
        if caller and sys.exc_info()[0]:
            print(f"--- the caller's last bytes: {caller.data[-200:]!r}")
            print("--- the terminal showed:")
            print("\n".join(term.lines()))
        term.stop()


def ended_with(caller, exit_file, what, expected, since):
    """The door sends exactly expected from byte since on, hangs up and ends with errorlevel 1."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not caller.closed and time.monotonic() < deadline:
        caller.pump(0.1)
    if not caller.closed:
        raise Failure(f"the door did not hang up after {what}")
    got = caller.data[since:]
    if got != expected:
        raise Failure(f"after {what} the caller got {got!r}, expected {expected!r}")
    until("the door did not end", lambda: os.path.exists(exit_file) and os.path.getsize(exit_file) > 0, caller)
    status = open(exit_file).read().strip()
    if status != "1":
        raise Failure(f"the door ended with errorlevel {status}, expected 1")


ERASED = (b" " + ESC + b"[2D") * len(PROMPT)
FAREWELL_COLOUR = NL + ESC + b"[1;35;40m"


def hot_keys(term, caller, node, exit_file, work):
    screen = term.lines

    def shows(row, pattern):
        return lambda: re.fullmatch(pattern, screen()[row - 1]) is not None

    def sysop_sees(what, row, pattern):
        until(f"{what}: row {row} never matched {pattern!r}", shows(row, pattern), caller)

    today = time.strftime("%m/%d/%y")

    # The caller page: node 3, the connection, the name, the time of day and the logon time; the date, the
    # help hint in columns 46 to 55 and the program's name ending in column 79.
    caller24 = re.escape("3 " + pad("(38400E) JANE DOE", 66)) + r"\d\d:\d\d 10:00"
    row25 = pad(pad(today, 45) + "ALT-H=Help", 67) + "Vorasin v1.0"
    sysop_sees("the caller page", 24, caller24)
    sysop_sees("the caller page", 25, re.escape(row25))

    # Alt-H: the key help, the port page, the caller page again.
    term.keys("M-h")
    sysop_sees("the key help", 24, re.escape("3  Alt ->  N=Next X=DOS H=Com port status"))
    sysop_sees("the key help", 25,
               re.escape("   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat"))
    term.keys("M-h")
    sysop_sees("the port page", 24,
               re.escape(pad(pad("3  DTE Baud: 38400", 19) + " ErrCorr: Yes", 49) + " CTS: 1 DCD: 1"))
    sysop_sees("the port page", 25,
               re.escape(pad(pad("   Carrier : 38400", 19) + " Uart   : 16550A FIFO enabled", 49) + " DSR: 1 DTR: 1"))
    term.keys("M-h")
    sysop_sees("the caller page after Alt-H", 24, caller24)

    # Alt-N shows N in column 74, Alt-N again takes it away, Alt-X shows X; F3 turns the printer on.
    letter = lambda l: re.escape("3 " + pad("(38400E) JANE DOE", 66)) + r"\d\d:\d\d" + l + "10:00"
    term.keys("M-n")
    sysop_sees("Alt-N", 24, letter("N"))
    term.keys("M-n")
    sysop_sees("Alt-N again", 24, caller24)
    term.keys("M-x")
    sysop_sees("Alt-X", 24, letter("X"))
    term.keys("F3")
    sysop_sees("F3", 25, re.escape(pad(pad(today + " " * 10 + "(P)", 45) + "ALT-H=Help", 67) + "Vorasin v1.0"))

    # F9: the local screen goes blank; again: the notice at the top and the status line back.
    term.keys("F9")
    until("F9 did not blank the local screen", lambda: not any(screen()), caller)
    mark = len(caller.data)
    term.keys("F9")
    sysop_sees("F9 again", 1, re.escape("<Screen Display On>"))
    sysop_sees("F9 again", 24, letter("X"))
    # The local page lost the prompt: it is shown again, below the old one on the caller's side.
    until("the prompt did not come back after F9", lambda: caller.data[mark:].endswith(PROMPT), caller)
    sysop_sees("F9 again", 3, re.escape(PROMPT.decode().rstrip()))
    if caller.data[:mark][-len(PROMPT):] != PROMPT:
        raise Failure(f"the status keys sent the caller {caller.data[-40:]!r}")

    # F10: a chat with both sides typing, each side's keys echoed to both.
    mark = len(caller.data)
    term.keys("F10")
    opened = ESC + rb"\[2J" + ESC + rb"\[HPress \(ESC\) to end chat mode\. Sysop chat active at \d\d:\d\d:\d\d\.\r\n"
    until("the chat did not open", lambda: re.fullmatch(opened, caller.data[mark:]) is not None, caller)
    caller.send(b"Hi\r")
    until("the caller's typing was not echoed", lambda: caller.data.endswith(b"Hi\r\n"), caller)
    sysop_sees("the caller's typing", 2, "Hi")
    term.type("ok")
    term.keys("Enter")
    until("the sysop's typing did not reach the caller", lambda: caller.data.endswith(b"Hi\r\nok\r\n"), caller)
    sysop_sees("the sysop's typing", 3, "ok")
    term.keys("Escape")
    # The Enter prompt the chat cleared away comes back below its end, in its colour.
    ended = rb"\r\nSysop chat ended at \d\d:\d\d:\d\d\." + ESC + rb"\[1;31;40m\r\n\r\n" + re.escape(PROMPT)
    until("the chat did not end on the sysop's Esc", lambda: re.search(ended + b"$", caller.data) is not None, caller)
    expect_bytes("the chat", opened + rb"Hi\r\nok\r\n" + ESC + rb"\[2J" + ESC + rb"\[H" + ended, caller.data[mark:])
    sysop_sees("the end of the chat", 2, r"Sysop chat ended at \d\d:\d\d:\d\d\.")

    # F5: the caller is told to wait while the sysop's shell has the terminal, and greeted afterwards.
    mark = len(caller.data)
    term.keys("F5")
    standby = b"\r\nSysop has exited to DOS, please standby ...\r\n"
    until("the caller was not told to wait", lambda: caller.data[mark:] == standby, caller)
    until("the shell did not start", lambda: any(l.startswith("shell>") for l in screen()), caller)
    ran = os.path.join(work, "shell_ran")
    term.type(f"echo from-the-shell > {ran}; exit")
    term.keys("Enter")
    # Both screens start again from a clear: the greeting on the first row, the Enter prompt again below it.
    greeting = (b"\r\n" + ESC + b"[2J" + ESC + b"[HSysop has returned. Thanks for waiting, JANE.\r\n" + ESC
                + b"[1;31;40m\r\n\r\n" + PROMPT)
    until("the caller was not greeted back", lambda: caller.data[mark:] == standby + greeting, caller)
    sysop_sees("the page after the shell", 1, re.escape("Sysop has returned. Thanks for waiting, JANE."))
    sysop_sees("the page after the shell", 4, re.escape(PROMPT.decode().rstrip()))
    if not os.path.exists(ran) or open(ran).read() != "from-the-shell\n":
        raise Failure("the command typed in the shell did not run")
    sysop_sees("the status line after the shell", 24, letter("X"))
    sysop_sees("the status line after the shell", 25,
               re.escape(pad(pad(today + " " * 10 + "(P)", 45) + "ALT-H=Help", 67) + "Vorasin v1.0"))

    # F8: the prompt is erased and the caller sent back with the sysop's farewell.
    mark = len(caller.data)
    term.keys("F8")
    ended_with(caller, exit_file, "F8", ERASED + FAREWELL_COLOUR + NL + b"\x07Sysop has requested your return to the board...",
               mark)
    with open(os.path.join(node, "PCBOARD.SYS"), "rb") as f:
        record = f.read()
    if len(record) != 140 or record[0:9] != b"-1-1 0 0X":
        raise Failure(f"PCBOARD.SYS begins {record[:9]!r} ({len(record)} bytes), expected b'-1-1 0 0X' (140)")


def shell_while_the_caller_types(term, caller, node, exit_file, work):
    """The caller's Enter, sent while the shell has the terminal, waits for the door: the call ends
    normally once the shell is left."""
    mark = len(caller.data)
    term.keys("F5")
    until("the shell did not start", lambda: any(l.startswith("shell>") for l in term.lines()), caller)
    caller.send(b"\r")
    time.sleep(0.2)
    if caller.closed:
        raise Failure("the door went on while the shell had the terminal")
    term.type("exit")
    term.keys("Enter")
    ended_with(caller, exit_file, "Enter", b"\r\nSysop has exited to DOS, please standby ...\r\n"
               b"\r\n" + ESC + b"[2J" + ESC + b"[HSysop has returned. Thanks for waiting, JANE.\r\n" + ERASED + FAREWELL_COLOUR + b" ", mark)


def local_ctrl_c(term, caller, node, exit_file, work):
    """Ctrl-C at the node's keyboard ends the prompt and the call, with the ordinary farewell."""
    mark = len(caller.data)
    term.keys("C-c")
    ended_with(caller, exit_file, "Ctrl-C", ERASED + FAREWELL_COLOUR + b" ", mark)


def door_in(node):
    """The pid of the program running in the node's folder, or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/cwd") == os.path.realpath(node) and \
                    os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "vorasin":
                return int(pid)
        except OSError:
            pass
    return None


def hang_up_in_a_chat(term, caller, node, exit_file, work, by_signal=False):
    """The caller hangs up in the middle of a chat (the connection closes, or the BBS sends SIGHUP): the
    door ends at once, the node free again (the carrier's samples and the modem's hang-up once took 8 s
    here)."""
    mark = len(caller.data)
    term.keys("F10")
    until("the chat did not open", lambda: b"Sysop chat active at" in caller.data[mark:], caller)
    if by_signal:
        pid = door_in(node)
        if pid is None:
            raise Failure("the door's process was not found")
        os.kill(pid, signal.SIGHUP)
    else:
        caller.sock.close()
        caller.closed = True
    gone = time.monotonic()
    while not (os.path.exists(exit_file) and os.path.getsize(exit_file) > 0):
        if time.monotonic() - gone > WAIT_SECONDS:
            raise Failure("the door did not end after the caller hung up in a chat")
        time.sleep(0.02)
    took = time.monotonic() - gone
    if took > HANGUP_SECONDS:
        raise Failure(f"the door took {took:.2f} s to end after the caller hung up in a chat, at most {HANGUP_SECONDS} s")
    status = open(exit_file).read().strip()
    if status != "1":
        raise Failure(f"the door ended with errorlevel {status}, expected 1")


def sighup_in_a_chat(term, caller, node, exit_file, work):
    hang_up_in_a_chat(term, caller, node, exit_file, work, by_signal=True)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        for scenario in (hot_keys, shell_while_the_caller_types, local_ctrl_c, hang_up_in_a_chat, sighup_in_a_chat):
            run(*argv[1:], scenario)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    print("PASS: sysop_console")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
