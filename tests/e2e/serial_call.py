#!/usr/bin/env python3
"""A caller on the door's COM1 over TCP: starts the lock program listening on a free loopback port, calls
it, plays one scenario and checks every byte the door sends, then the door's exit status.

    serial_call.py SCENARIO PROGRAM NODE_DIR [VAR=VALUE ...]

SCENARIO is one of
    enter          a plain TCP caller reads the refusal, sends CR, reads the erase and the farewell
    hangup         a plain TCP caller reads the refusal and hangs up at the Enter prompt
    idle           a plain TCP caller reads the refusal and waits: idle bells, then the keyboard timeout
    called-out     as enter, but the door calls the caller out by host name (connect:localhost:PORT)
    sysop-enter    a plain TCP caller reads the refusal and waits for the sysop's Enter at the node's
                   console: the erase and the farewell
    telnet-binary  a telnet caller that agrees to the offered options, sends a window size, Enter as CR LF
    telnet-plain   a telnet caller that refuses every option, so CR comes as CR NUL; Enter as CR NUL
PROGRAM is the vorasin binary, NODE_DIR the node folder holding PCBOARD.SYS (and VORASIN.DAT); further
VAR=VALUE arguments are added to the door's environment (VPC_SCREEN_DUMP, VPC_CLOCK, ...).

Prints one line of figures (real seconds the door ran, after the caller's last act) and exits 0 when
everything matched, 1 with a description of the first difference otherwise. Every wait is bounded."""
import os
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from free_port import free_port  # noqa: E402

ESC = b"\x1b"
NL = b"\r\n"
BEL = b"\x07"


def colour(n):
    # The door's colour table for the numbers the refusal uses.
    return ESC + {
        10: b"[1;32;40m",
        11: b"[1;36;40m",
        12: b"[1;31;40m",
        13: b"[1;35;40m",
        14: b"[1;33;40m",
    }[n]


BANNER = b" Vorasin - v1.0 - Copyright (C) 2026 The Vorasin developers"
PROMPT = b" Press (Enter) to continue: "

# Start-up ends with a new line; the program then selects colour 11 before it looks for the lock file.
REFUSAL = (NL + colour(11)
           + ESC + b"[2J" + ESC + b"[H"
           + colour(14) + BANNER + NL + NL
           + colour(10) + b" Sorry, " + colour(14) + b"JANE" + colour(10)
           + b", this door is in use on another node," + NL
           + b" or has been locked for maintenance." + NL + NL
           + colour(11) + b" Please try again later!" + NL + NL
           + colour(12) + PROMPT)
# Each step blanks one character of the prompt, from its end, and leaves the cursor where it began.
ERASE = b" " + ESC + b"[2D"
PROMPT_ERASED = ERASE * len(PROMPT)
# A normal end: a new line, the farewell colour, and the lock program's farewell of one blank.
FAREWELL_NORMAL = NL + colour(13) + b" "
FAREWELL_TIMEOUT = NL + colour(13) + NL + BEL + b"Automatic disconnect, Keyboard Timeout!"

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
OPT_BINARY, OPT_ECHO, OPT_SGA, OPT_NAWS, OPT_LINEMODE = 0, 1, 3, 31, 34
# What the line offers as soon as the caller is in, in this order.
TELNET_OFFER = bytes([IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, DO, OPT_SGA,
                      IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY])

CONNECT_SECONDS = 10
READ_SECONDS = 20
EXIT_SECONDS = 20
QUIET_SECONDS = 0.4


class Failure(Exception):
    pass


def difference(what, expected, actual):
    """Where two byte strings part, shown with some context."""
    n = 0
    while n < min(len(expected), len(actual)) and expected[n] == actual[n]:
        n += 1
    lo = max(0, n - 24)
    return (f"{what}: differs at byte {n} of {len(expected)} expected ({len(actual)} received)\n"
            f"  expected ...{expected[lo:n + 24]!r}\n"
            f"  received ...{actual[lo:n + 24]!r}")


def expect_equal(what, expected, actual):
    if expected != actual:
        raise Failure(difference(what, expected, actual))




class Door:
    """The lock program as a child process, with its standard error kept for the report."""

    def __init__(self, program, node, extra_env, telnet):
        self.program, self.node, self.extra_env, self.telnet = program, node, extra_env, telnet
        self.proc = None
        self.port = None
        self.err = None

    def start(self):
        self.port = free_port()
        line = f"listen:127.0.0.1:{self.port}" + (",telnet" if self.telnet else "")
        env = dict(os.environ)
        env.update({"VPC_COM1": line, "VPC_CONSOLE": "none"})
        env.update(self.extra_env)
        self.err = open(os.path.join(self.node, ".door-stderr"), "w+b")
        self.proc = subprocess.Popen([self.program, "PCBOARD.SYS"], cwd=self.node, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)
        # For the calling script's clean-up, should this caller itself be cut short.
        with open(os.path.join(self.node, ".door-pid"), "w") as f:
            f.write(f"{self.proc.pid}\n")

    def stderr_text(self):
        if not self.err:
            return ""
        self.err.seek(0)
        return self.err.read().decode(errors="replace")

    def wait(self, seconds):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the door did not end within {seconds} s")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            # Reaped: its id may be reused from now on, so the script must not end it.
            try:
                os.remove(os.path.join(self.node, ".door-pid"))
            except FileNotFoundError:
                pass
        if self.err:
            self.err.close()


def call(door):
    """Starts the door and connects to it. A port taken in the meantime by someone else is given up
    for another one, a few times."""
    for _attempt in range(5):
        door.start()
        deadline = time.monotonic() + CONNECT_SECONDS
        while time.monotonic() < deadline:
            if door.proc.poll() is not None:
                break
            try:
                return socket.create_connection(("127.0.0.1", door.port), timeout=1)
            except OSError:
                time.sleep(0.02)
        if door.proc.poll() is None:
            raise Failure(f"could not call the door on port {door.port} within {CONNECT_SECONDS} s")
        if "VPC_COM1" not in door.stderr_text():
            raise Failure(f"the door ended with {door.proc.returncode} before the call: {door.stderr_text()}")
        door.err.close()  # the port was taken: try another
    raise Failure("no free port could be listened on")


def call_out(door):
    """The caller listens on a loopback port, and the door calls out to it by host name
    (connect:localhost:PORT): the program's own name lookup finds the address."""
    with socket.create_server(("127.0.0.1", 0)) as listener:
        door.extra_env = dict(door.extra_env, VPC_COM1=f"connect:localhost:{listener.getsockname()[1]}")
        door.start()
        listener.settimeout(CONNECT_SECONDS)
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            raise Failure(f"the door did not call within {CONNECT_SECONDS} s: {door.stderr_text()}")
        return sock


def connect_for(door, name):
    return call_out(door) if name == "called-out" else call(door)


class Caller:
    """The caller's end of the connection: everything received is kept in order."""

    def __init__(self, sock, telnet=None):
        self.sock = sock
        self.sock.setblocking(False)
        self.raw = b""          # every byte as it came
        self.closed = False
        self.telnet = telnet    # a TelnetDecoder, or None for a plain TCP caller

    def data(self):
        return self.telnet.data if self.telnet else self.raw

    def pump(self, seconds):
        """Receives for up to seconds; returns early when the door closed the connection."""
        if self.closed:
            return
        ready, _, _ = select.select([self.sock], [], [], max(0.0, seconds))
        if not ready:
            return
        try:
            chunk = self.sock.recv(65536)
        except (ConnectionResetError, BlockingIOError):
            chunk = b""
        if not chunk:
            self.closed = True
            return
        self.raw += chunk
        if self.telnet:
            self.telnet.feed(chunk, self)

    def read_until(self, count, seconds=READ_SECONDS, form=lambda data: data):
        """Waits until count data bytes are in, counted in the given form of the data (or the connection
        closes, or the time is up)."""
        deadline = time.monotonic() + seconds
        while len(form(self.data())) < count and not self.closed and time.monotonic() < deadline:
            self.pump(deadline - time.monotonic())
        return self.data()

    def read_to_end(self, seconds=READ_SECONDS):
        deadline = time.monotonic() + seconds
        while not self.closed and time.monotonic() < deadline:
            self.pump(deadline - time.monotonic())
        if not self.closed:
            raise Failure(f"the door did not close the connection within {seconds} s")
        return self.data()

    def quiet(self, seconds=QUIET_SECONDS):
        """Receives for a while and returns what came meanwhile."""
        before = len(self.data())
        deadline = time.monotonic() + seconds
        while not self.closed and time.monotonic() < deadline:
            self.pump(deadline - time.monotonic())
        return self.data()[before:]

    def send(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)


class TelnetDecoder:
    """The caller's telnet layer: commands are collected apart from the data; IAC IAC is one FFh; CR NUL
    is kept as it came so that the test can see which form the door's line used."""

    def __init__(self, answer):
        self.answer = answer    # function (command, option) -> reply bytes or None
        self.data = b""
        self.commands = []      # (command, option) in order of arrival
        self.state = "data"
        self.command = None

    def feed(self, chunk, caller):
        for b in chunk:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    self.data += bytes([b])
            elif self.state == "iac":
                if b == IAC:
                    self.data += b"\xff"
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.command = b
                    self.state = "option"
                elif b == SB:
                    self.state = "sub"
                else:
                    self.commands.append((b, None))
                    self.state = "data"
            elif self.state == "option":
                self.commands.append((self.command, b))
                reply = self.answer(self.command, b)
                if reply:
                    caller.send(reply)
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "sub-iac"
            elif self.state == "sub-iac":
                self.state = "data" if b == SE else "sub"


def figures(**values):
    print(" ".join(f"{k}={v}" for k, v in values.items()))


def expect_exit(door, expected, seconds=EXIT_SECONDS):
    code = door.wait(seconds)
    if code != expected:
        raise Failure(f"the door ended with exit status {code}, expected {expected}; stderr: {door.stderr_text()}")


def refusal_received(caller):
    got = caller.read_until(len(REFUSAL))
    expect_equal("the refusal", REFUSAL, got[:len(REFUSAL)])
    extra = got[len(REFUSAL):] + caller.quiet()
    if extra:
        raise Failure(f"the door sent {extra!r} after its Enter prompt, before any key")


def scenario_enter(door, sock):
    caller = Caller(sock)
    refusal_received(caller)
    caller.send(b"x")  # not Enter: the prompt stays
    extra = caller.quiet()
    if extra:
        raise Failure(f"a key other than Enter made the door send {extra!r}")
    start = time.monotonic()
    caller.send(b"\r")
    rest = caller.read_to_end()[len(REFUSAL):]
    expect_equal("the erase and the farewell", PROMPT_ERASED + FAREWELL_NORMAL, rest)
    expect_exit(door, 1)
    figures(after_enter_s=f"{time.monotonic() - start:.2f}")


def scenario_sysop_enter(door, sock):
    caller = Caller(sock)
    # The sysop may answer at any moment after the prompt: no quiet spell is waited for.
    got = caller.read_until(len(REFUSAL))
    expect_equal("the refusal", REFUSAL, got[:len(REFUSAL)])
    rest = caller.read_to_end()[len(REFUSAL):]
    expect_equal("the erase and the farewell", PROMPT_ERASED + FAREWELL_NORMAL, rest)
    expect_exit(door, 1)


def scenario_hangup(door, sock):
    caller = Caller(sock)
    refusal_received(caller)
    start = time.monotonic()
    sock.close()
    expect_exit(door, 1)
    took = time.monotonic() - start
    # The carrier's ten samples and the modem's hang-up sequence (DTR down for two seconds, one second's
    # pause) pass in machine time only once the caller has gone for good: the node is free at once.
    if took > 2.0:
        raise Failure(f"the door ended {took:.2f} s after the caller hung up; a hung-up caller holds nothing")
    figures(after_hangup_s=f"{took:.2f}")


def scenario_idle(door, sock):
    caller = Caller(sock)
    start = time.monotonic()
    got = caller.read_until(len(REFUSAL))
    expect_equal("the refusal", REFUSAL, got[:len(REFUSAL)])
    rest = caller.read_to_end()[len(REFUSAL):]
    bells = rest[:len(rest) - len(PROMPT_ERASED + FAREWELL_TIMEOUT)]
    expect_equal("the idle bells, the erase and the keyboard-timeout farewell",
                 BEL * 3 + PROMPT_ERASED + FAREWELL_TIMEOUT, rest)
    expect_exit(door, 1)
    figures(bells_before_timeout=bells.count(BEL), real_s=f"{time.monotonic() - start:.2f}")


def telnet_commands_after_offer(decoder):
    offer = [(WILL, OPT_ECHO), (WILL, OPT_SGA), (DO, OPT_SGA), (WILL, OPT_BINARY), (DO, OPT_BINARY)]
    if decoder.commands[:5] != offer:
        raise Failure(f"the line's first telnet commands were {decoder.commands[:5]}, expected {offer}")
    return decoder.commands[5:]


def scenario_telnet_binary(door, sock):
    def agree(command, option):
        return None  # every offer is what this caller wants; agreeing needs no further word

    decoder = TelnetDecoder(agree)
    caller = Caller(sock, decoder)
    # Agree at once, then offer a window size (13 x 13: a subnegotiation that leaked into the door's
    # input would carry two CRs and end the prompt) and line mode, which the line must decline.
    caller.send(bytes([IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA, IAC, WILL, OPT_SGA, IAC, DO, OPT_BINARY,
                       IAC, WILL, OPT_BINARY, IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0, 13, 0, 13, IAC, SE,
                       IAC, WILL, OPT_LINEMODE]))
    got = caller.read_until(len(REFUSAL), form=lambda data: data.replace(b"\r\0", b"\r"))
    if not caller.raw.startswith(TELNET_OFFER):
        raise Failure(f"the connection did not begin with the telnet offer: {caller.raw[:20]!r}")
    # Until the line has our DO BINARY its CRs go out as CR NUL; after, as they are, and never back.
    first_bare = next((i for i in range(len(got)) if got[i] == 13 and got[i + 1:i + 2] != b"\0"), len(got))
    if b"\r\0" in got[first_bare:]:
        raise Failure("the line went back to CR NUL after sending a bare CR")
    text = got.replace(b"\r\0", b"\r")
    expect_equal("the refusal over telnet", REFUSAL, text[:len(REFUSAL)])
    extra = text[len(REFUSAL):] + caller.quiet().replace(b"\r\0", b"\r")
    if extra:
        raise Failure(f"the door sent {extra!r} after its prompt, before any key (did the window size leak?)")
    caller.send(b"\r\n")
    rest = caller.read_to_end()[len(got):]
    expect_equal("the erase and the farewell over telnet", PROMPT_ERASED + FAREWELL_NORMAL, rest)
    later = sorted(telnet_commands_after_offer(decoder))
    if later != sorted([(DONT, OPT_NAWS), (DONT, OPT_LINEMODE)]):
        raise Failure(f"the line answered the window size and line mode with {later}, expected DONT to each")
    expect_exit(door, 1)
    figures(cr_nul_before_binary=got[:first_bare].count(b"\r\0"))


def scenario_telnet_plain(door, sock):
    def refuse(command, option):
        return bytes([IAC, DONT if command == WILL else WONT, option]) if command in (WILL, DO) else None

    decoder = TelnetDecoder(refuse)
    caller = Caller(sock, decoder)
    expected = REFUSAL.replace(b"\r", b"\r\0")
    got = caller.read_until(len(expected))
    if not caller.raw.startswith(TELNET_OFFER):
        raise Failure(f"the connection did not begin with the telnet offer: {caller.raw[:20]!r}")
    expect_equal("the refusal over telnet without binary mode", expected, got[:len(expected)])
    extra = got[len(expected):] + caller.quiet()
    if extra:
        raise Failure(f"the door sent {extra!r} after its prompt, before any key")
    caller.send(b"\r\0")
    rest = caller.read_to_end()[len(expected):]
    expect_equal("the erase and the farewell over telnet without binary mode",
                 (PROMPT_ERASED + FAREWELL_NORMAL).replace(b"\r", b"\r\0"), rest)
    later = telnet_commands_after_offer(decoder)
    if later:
        raise Failure(f"the line negotiated on after the caller refused: {later}")
    expect_exit(door, 1)
    figures(cr_nul=got.count(b"\r\0") + rest.count(b"\r\0"))


SCENARIOS = {
    "enter": (scenario_enter, False),
    "called-out": (scenario_enter, False),
    "hangup": (scenario_hangup, False),
    "idle": (scenario_idle, False),
    "sysop-enter": (scenario_sysop_enter, False),
    "telnet-binary": (scenario_telnet_binary, True),
    "telnet-plain": (scenario_telnet_plain, True),
}


def main(argv, scenarios=SCENARIOS, usage=__doc__, connect=connect_for):
    """Plays argv's scenario, one of scenarios (name: (function, telnet)); connect(door, name) calls the
    door and gives the caller's socket."""
    if len(argv) < 4 or argv[1] not in scenarios:
        print(usage, file=sys.stderr)
        return 2
    scenario, telnet = scenarios[argv[1]]
    # Ended from outside (the calling script's clean-up, a test timeout): the door goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    extra_env = dict(a.split("=", 1) for a in argv[4:])
    door = Door(argv[2], argv[3], extra_env, telnet)
    try:
        sock = connect(door, argv[1])
        scenario(door, sock)
        return 0
    except Failure as e:
        print(f"FAIL ({argv[1]}): {e}")
        err = door.stderr_text()
        if err:
            print(f"--- the door's standard error:\n{err}")
        return 1
    finally:
        door.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
