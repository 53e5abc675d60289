#!/usr/bin/env python3
"""Callers that misbehave, on the door's COM1 over TCP or telnet: each call must end by the door's own
rules (Enter, or the keyboard timeout with its bells and farewell) within bounded time, with the door
using at most a few percent of a core for the time it ran.

    hostile_call.py SCENARIO PROGRAM NODE_DIR [VAR=VALUE ...]

SCENARIO is one of
    never-reads   a TCP caller with a tiny receive buffer that never reads until the door has ended
                  (run on the virtual clock: the keyboard timeout)
    nop-flood     a telnet caller sending IAC NOP as fast as its socket takes them, then Enter
                  (real clock)
    paste         a TCP caller pasting as fast as its socket takes bytes for ten seconds, then Enter
                  (real clock)
    endless-sub   a telnet caller opening a subnegotiation that never ends, full of CRs
                  (run on the virtual clock: the keyboard timeout)

The door's CPU share is its user and system time over the time it counted: real seconds on the real
clock, the five idle minutes on the virtual one. Prints one line of figures; exits 0 when everything
held, 1 with the first difference otherwise. Every wait is bounded."""
import os
import resource
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import serial_call as sc  # noqa: E402

# The most of a core the door may use while a caller misbehaves (HOSTILE_CPU_SCALE times as much in a
# build whose every instruction costs more, as under the sanitizers).
CPU_SCALE = float(os.environ.get("HOSTILE_CPU_SCALE", "1"))
CPU_SHARE_LIMIT = 0.05 * CPU_SCALE
# A caller typing without pause at the line's full rate (about 3,800 characters a second at 38400) wakes
# the machine once per character, as a UART interrupts once per character: that costs more than an
# idle caller, but no more than what the line carries.
LINE_RATE_CPU_SHARE_LIMIT = 0.20 * CPU_SCALE
# Counted idle minutes are 1,121 ticks: the keyboard timeout falls about 308 s after the last byte.
TIMEOUT_VIRTUAL_S = 5 * 1121 * 65536 / 1193182
FLOOD_SECONDS = 3.0
PASTE_SECONDS = 10.0
# After the flood or the paste, what the host still holds for the door must be worked off at the line's
# rate (about 3.8 KB/s at 38400): a few KB each in the caller's stack, the door's socket and the line,
# about three seconds' worth, and some room for a busy machine.
AFTER_ENTER_LIMIT_S = 8.0
NOP = bytes([sc.IAC, 241])
# What the caller's own stack may hold of what it sends. Its buffering is its own: a caller whose system
# lets it hold megabytes waits behind them for its Enter to go out, door or no door. This one holds a few
# KB, as a terminal on a modem does.
CALLER_SEND_BUFFER = 2048


def cpu_seconds(pid):
    """The user and system time a live process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def check_share(what, cpu, counted_s, limit=CPU_SHARE_LIMIT):
    share = cpu / counted_s
    if share > limit:
        raise sc.Failure(f"the door used {cpu:.2f} s of CPU in {counted_s:.1f} s {what}: "
                         f"{share:.1%} of a core, more than {limit:.0%}")
    return share


def flood(sock, chunk, seconds):
    """Sends chunk over and over as fast as the socket takes it, for seconds. Returns the bytes sent."""
    sock.setblocking(False)
    sent = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        _, writable, _ = select.select([], [sock], [], max(0.0, min(0.05, deadline - time.monotonic())))
        if not writable:
            continue
        try:
            sent += sock.send(chunk)
        except BlockingIOError:
            pass
    return sent


def send_within(sock, data, seconds):
    """Sends data, waiting for room at most seconds in all."""
    sock.setblocking(False)
    deadline = time.monotonic() + seconds
    while data:
        if time.monotonic() > deadline:
            raise sc.Failure(f"the caller's Enter could not be sent within {seconds} s")
        _, writable, _ = select.select([], [sock], [], 0.05)
        if writable:
            try:
                data = data[sock.send(data):]
            except BlockingIOError:
                pass


def agreeing_telnet_caller(sock):
    decoder = sc.TelnetDecoder(lambda command, option: None)
    caller = sc.Caller(sock, decoder)
    caller.send(bytes([sc.IAC, sc.DO, sc.OPT_ECHO, sc.IAC, sc.DO, sc.OPT_SGA, sc.IAC, sc.WILL, sc.OPT_SGA,
                       sc.IAC, sc.DO, sc.OPT_BINARY, sc.IAC, sc.WILL, sc.OPT_BINARY]))
    return caller


XOFF, XON = 0x13, 0x11


def as_sent(data):
    """The door's bytes as it sent them: before binary mode is agreed its CRs come as CR NUL."""
    return data.replace(b"\r\0", b"\r")


def refusal_received(caller):
    """The refusal, first of all. Returns where what follows it begins, in the door's bytes."""
    got = as_sent(caller.read_until(len(sc.REFUSAL), form=as_sent))
    sc.expect_equal("the refusal", sc.REFUSAL, got[:len(sc.REFUSAL)])
    return len(sc.REFUSAL)


def without_flow_control(data):
    """The door's text without the XOFF and XON with which a door that falls behind a paste (on a busy
    machine) holds the caller back: each XOFF answered by an XON before the text goes on."""
    text, held = bytearray(), False
    for b in data:
        if b == XOFF and not held:
            held = True
        elif b == XON and held:
            held = False
        elif held:
            raise sc.Failure(f"the door sent its text while it held the caller with XOFF: {data[:80]!r}")
        else:
            text.append(b)
    if held:
        raise sc.Failure(f"the door held the caller with XOFF and never let go: {data[-80:]!r}")
    return bytes(text)


def ended_by_enter(door, caller, seen, enter_sent, counted_from, limit=CPU_SHARE_LIMIT, paced=False):
    """After the caller's Enter: the erase and the normal farewell, errorlevel 1, soon. paced: the door
    may have held back what the caller sent with XOFF and XON."""
    rest = as_sent(caller.read_to_end())[seen:]
    if paced:
        rest = without_flow_control(rest)
    sc.expect_equal("the erase and the farewell", sc.PROMPT_ERASED + sc.FAREWELL_NORMAL, rest)
    sc.expect_exit(door, 1)
    after = time.monotonic() - enter_sent
    if after > AFTER_ENTER_LIMIT_S:
        raise sc.Failure(f"the call ended {after:.1f} s after the Enter, more than {AFTER_ENTER_LIMIT_S} s")
    counted = time.monotonic() - counted_from
    share = check_share("on the real clock", children_cpu_seconds(), counted, limit)
    return after, share


def ended_by_timeout(door, caller, seen):
    """The three idle bells, the erase and the keyboard-timeout farewell, errorlevel 1."""
    rest = as_sent(caller.read_to_end())[seen:]
    sc.expect_equal("the idle bells, the erase and the keyboard-timeout farewell",
                    sc.BEL * 3 + sc.PROMPT_ERASED + sc.FAREWELL_TIMEOUT, rest)
    sc.expect_exit(door, 1)
    return check_share("of the five virtual minutes", children_cpu_seconds(), TIMEOUT_VIRTUAL_S)


def scenario_never_reads(door, sock):
    start = time.monotonic()
    # Nothing is read until the door has ended: everything it sent waits in the two TCP stacks.
    code = door.wait(sc.EXIT_SECONDS)
    if code != 1:
        raise sc.Failure(f"the door ended with exit status {code}, expected 1; stderr: {door.stderr_text()}")
    ended = time.monotonic() - start
    caller = sc.Caller(sock)
    got = caller.read_to_end()
    sc.expect_equal("what the door sent", sc.REFUSAL + sc.BEL * 3 + sc.PROMPT_ERASED + sc.FAREWELL_TIMEOUT, got)
    share = check_share("of the five virtual minutes", children_cpu_seconds(), TIMEOUT_VIRTUAL_S)
    sc.figures(real_s=f"{ended:.2f}", cpu_share=f"{share:.2%}")


def scenario_nop_flood(door, sock):
    caller = agreeing_telnet_caller(sock)
    seen = refusal_received(caller)
    before = cpu_seconds(door.proc.pid)
    start = time.monotonic()
    sent = flood(sock, NOP * 4096, FLOOD_SECONDS)
    flood_share = check_share("of a NOP flood", cpu_seconds(door.proc.pid) - before, time.monotonic() - start)
    send_within(sock, b"\r", sc.READ_SECONDS)
    after, share = ended_by_enter(door, caller, seen, time.monotonic(), start)
    sc.figures(nop_bytes=sent, flood_cpu_share=f"{flood_share:.2%}", after_enter_s=f"{after:.2f}",
               cpu_share=f"{share:.2%}")


def scenario_paste(door, sock):
    caller = sc.Caller(sock)
    seen = refusal_received(caller)
    start = time.monotonic()
    sent = flood(sock, b"x" * 65536, PASTE_SECONDS)
    send_within(sock, b"\r", sc.READ_SECONDS)
    enter_sent = time.monotonic()
    after, share = ended_by_enter(door, caller, seen, enter_sent, start, LINE_RATE_CPU_SHARE_LIMIT, paced=True)
    sc.figures(pasted_bytes=sent, after_enter_s=f"{after:.2f}", cpu_share=f"{share:.2%}")


def scenario_endless_sub(door, sock):
    caller = agreeing_telnet_caller(sock)
    seen = refusal_received(caller)
    # A window size that never ends, every fourth byte a CR: any of it taken as data would end the
    # prompt with Enter instead of the keyboard timeout.
    # On virtual time a door left alone may reach its keyboard timeout, and hang up, before this caller
    # is scheduled again: the end is the same.
    try:
        caller.send(bytes([sc.IAC, sc.SB, sc.OPT_NAWS]))
    except (BrokenPipeError, ConnectionResetError):
        pass
    chunk = b"\x00\x50\x0d\x18" * 4096
    sent = 0
    sock.setblocking(False)
    deadline = time.monotonic() + sc.EXIT_SECONDS
    while door.proc.poll() is None and time.monotonic() < deadline:
        readable, writable, _ = select.select([sock], [sock], [], 0.05)
        if readable:
            caller.pump(0)
        if writable:
            try:
                sent += sock.send(chunk)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                pass
    share = ended_by_timeout(door, caller, seen)
    sc.figures(subnegotiation_bytes=sent, cpu_share=f"{share:.2%}")


SCENARIOS = {
    "never-reads": (scenario_never_reads, False),
    "nop-flood": (scenario_nop_flood, True),
    "paste": (scenario_paste, False),
    "endless-sub": (scenario_endless_sub, True),
}


def call_with_small_window(door):
    """As serial_call.call, with the caller's receive buffer as small as the system allows."""
    for _attempt in range(5):
        door.start()
        deadline = time.monotonic() + sc.CONNECT_SECONDS
        while time.monotonic() < deadline and door.proc.poll() is None:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
            s.settimeout(1)
            try:
                s.connect(("127.0.0.1", door.port))
                return s
            except OSError:
                s.close()
                time.sleep(0.02)
        if door.proc.poll() is None:
            raise sc.Failure(f"could not call the door on port {door.port} within {sc.CONNECT_SECONDS} s")
        door.err.close()
    raise sc.Failure("no free port could be listened on")


def connect(door, scenario):
    sock = call_with_small_window(door) if scenario == "never-reads" else sc.call(door)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, CALLER_SEND_BUFFER)
    return sock


if __name__ == "__main__":
    sys.exit(sc.main(sys.argv, SCENARIOS, __doc__, connect))
