#!/usr/bin/env python3
"""Operating a guarded door: who is in, clearing a lock, the record of runs, several machines.

    guard_operate.py MODE PROGRAM

MODE is one of
    status   vorasin --status and --unlock in every state of the lock folder (free, a live guard, a dead
             guard, the plain program's lock, a touched lock, locks of another machine), --status as an
             account that may only read the folder, --unlock racing 50 starts on a stale lock; every line
             of the record in the format docs/guard.md sets out, 40 nodes at once
    lease    two machines sharing a folder, as mount namespaces with boot and machine ids of their own:
             a call longer than VORASIN_STALE_AFTER is never taken; a crashed machine's lock is replaced
             once the lease has run out (needs root; skipped without)
    line     the caller's line handed on: a telnet caller on listen: greeted by a door on the kit without
             reconnecting, one caller after another, a second caller meanwhile refused; connect: the
             same; a door not on the kit given the caller on its standard input and output

Exits 0 when every case passed, 1 after printing what went wrong."""
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import bbs_launch  # noqa: E402
from bbs_launch import Failure, wait_until  # noqa: E402
from guard_launch import (LOCK, clean_env, finish, fnv_sum, guard_proc, make_stale_lock, new_folder,  # noqa: E402
                          node_drop_files, record)

PROGRAM = None


# ---- The record's documented format ----------------------------------------------------------------

def documented_events():
    """The table of events in docs/guard.md: event -> its fields in order."""
    text = open(os.path.join(SOURCE, "docs", "guard.md")).read()
    part = text[text.index("## The record of every run"):]
    events = {}
    for line in part.splitlines():
        m = re.match(r"\| `(\w+)` \|[^|]*\|(.*)\|$", line)
        if m:
            events[m.group(1)] = re.findall(r"`([a-z]+)`", m.group(2))
    if len(events) < 5:
        raise Failure(f"docs/guard.md: the table of events was not found ({events})")
    return events


QUOTED = r'"(?:[^"\\\x00-\x1f]|\\["\\]|\\x[0-9A-F]{2})*"'
WORD = r"[0-9.]+|[a-z-]+"
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"


def parse_record_line(line, events):
    """The fields of one line, by the documented format; Failure when it does not follow it."""
    m = re.match(rf"({TIME}) pid=(\d+) event=(\w+) folder=({QUOTED})((?: [a-z]+=(?:{QUOTED}|{WORD}))*)$", line)
    if not m:
        raise Failure(f"a record line not in the documented format: {line!r}")
    event = m.group(3)
    if event not in events:
        raise Failure(f"an event the docs do not name: {line!r}")
    fields = re.findall(rf" ([a-z]+)=({QUOTED}|{WORD})", m.group(5))
    keys = [k for k, _ in fields]
    if keys != events[event]:
        raise Failure(f"event {event}: fields {keys}, the docs give {events[event]}: {line!r}")
    values = {k: (json.loads(v.replace("\\x", "\\u00")) if v.startswith('"') else v) for k, v in fields}
    values.update(time=m.group(1), pid=int(m.group(2)), event=event, folder=json.loads(m.group(4).replace("\\x", "\\u00")))
    return values


def record_entries(folder, log=None):
    events = documented_events()
    return [parse_record_line(line, events) for line in record(folder).splitlines()] if log is None else \
        [parse_record_line(line, events) for line in open(log).read().splitlines()]


# ---- --status and --unlock -------------------------------------------------------------------------

def lock_command(*args, folder, env=None, prefix=()):
    e = clean_env({"VORASIN_LOG": os.path.join(folder, "record.log")})
    e.update(env or {})
    p = subprocess.run([*prefix, PROGRAM, *args], cwd=folder, env=e, capture_output=True, timeout=20)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def status_of(folder, env=None, prefix=()):
    rc, out, err = lock_command("--status", folder=folder, env=env, prefix=prefix)
    lines = out.splitlines()
    if len(lines) != 1:
        raise Failure(f"--status printed {out!r} {err!r}")
    rc2, out2, _ = lock_command("--status", "--json", folder, folder="/", env=env, prefix=prefix)
    state = json.loads(out2)
    if rc2 != rc or state["state"] != lines[0].split()[0] or state["folder"] != os.path.realpath(folder):
        raise Failure(f"--status --json DIR {out2!r} against --status {out!r}")
    return rc, lines[0], state


def live_guard(folder, name="JANE DOE"):
    """A guard whose COMMAND runs until the file release appears."""
    proc = guard_proc(PROGRAM, folder, ': >started; while [ ! -e release ]; do sleep 0.02; done')
    wait_until("COMMAND did not start", 20, lambda: os.path.exists(os.path.join(folder, "started")))
    return proc


def other_machine_lock(folder, age_seconds):
    """A lock and its record as a guard on another machine leaves them, last renewed age_seconds ago."""
    lock = os.path.join(folder, LOCK)
    data = b"This door has been locked using Vorasin v1.0\r\r\nCopyright (C) 2026 The Vorasin developers"
    open(lock, "wb").write(data)
    now = int(time.time())
    os.utime(lock, (now - 7200, now - 7200))
    st = os.stat(lock)
    guard = os.path.join(folder, "VORASIN.DAT.guard")
    with open(guard, "w") as f:
        f.write(f"vorasin-guard pid=4242 boot=a-boot host=othernode dev={st.st_dev + 1} ino={st.st_ino} "
                f"mtime={st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9:09d} size={len(data)} "
                f"sum={fnv_sum(data):016x} mark=- since={now - 7200} renewed={now - age_seconds} node=7 "
                f"caller=ANN%20OTHER command=door\n")
    os.utime(guard, (now - age_seconds, now - age_seconds))


def plain_lock(folder):
    subprocess.run([PROGRAM, "PCBOARD.SYS"], cwd=folder, env=clean_env({"VPC_COM1": "stdio"}), input=b"",
                   capture_output=True, check=False)


STATES = [
    # what, how it is made, --status exit and word, --unlock exit and first word (without --force)
    ("no lock", lambda f: None, 0, "free", 0, "free"),
    ("a live guard", live_guard, 1, "in-use", 1, "kept"),
    ("a dead guard", lambda f: make_stale_lock(PROGRAM, f), 3, "stale", 0, "removed"),
    ("the plain program's lock", plain_lock, 4, "locked", 0, "removed"),
    ("a touched lock", lambda f: open(os.path.join(f, LOCK), "w").close(), 4, "locked", 0, "removed"),
    ("another machine, renewed 10 s ago", lambda f: other_machine_lock(f, 10), 1, "in-use", 1, "kept"),
    ("another machine, silent for 2 h", lambda f: other_machine_lock(f, 7200), 3, "stale", 0, "removed"),
]


def every_state():
    env = {"VORASIN_STALE_AFTER": "60"}
    for what, make, want_rc, want_word, unlock_rc, unlock_word in STATES:
        folder = new_folder("status")
        proc = None
        try:
            proc = make(folder)
            rc, line, state = status_of(folder, env)
            if (rc, line.split()[0]) != (want_rc, want_word):
                raise Failure(f"{what}: --status ended {rc}: {line}, expected {want_rc} {want_word}")
            if want_word == "in-use" or want_word == "stale":
                local = what.startswith("a ")
                want = ("3", "JANE DOE") if local else ("7", "ANN OTHER")
                if (state["node"], state["caller"]) != want or state["local"] != local or \
                        (local and state["pid"] != (proc.pid if proc else state["pid"])):
                    raise Failure(f"{what}: --status says {line}")
                if local and "PASSWORD" in line.upper():
                    raise Failure(f"{what}: --status shows a secret: {line}")
            before = os.path.exists(os.path.join(folder, LOCK))
            rc, out, err = lock_command("--unlock", folder=folder, env=env)
            if (rc, out.split()[0]) != (unlock_rc, unlock_word):
                raise Failure(f"{what}: --unlock ended {rc}: {out} {err}, expected {unlock_rc} {unlock_word}")
            if os.path.exists(os.path.join(folder, LOCK)) != (before and unlock_word == "kept"):
                raise Failure(f"{what}: --unlock said {out} and the lock is {'there' if before else 'gone'}")
            if unlock_word == "kept":
                if "--force" not in err:
                    raise Failure(f"{what}: a refused --unlock does not say how to go on: {err!r}")
                rc, out, err = lock_command("--unlock", "--force", folder=folder, env=env)
                if rc != 0 or not out.startswith("removed ") or "state=in-use" not in out or \
                        ('pid=' not in out) or os.path.exists(os.path.join(folder, LOCK)):
                    raise Failure(f"{what}: --unlock --force: {rc} {out} {err}")
            rc, line, _ = status_of(folder, env)
            if rc != 0:
                raise Failure(f"{what}: after --unlock, --status says {line}")
            if proc:
                open(os.path.join(folder, "release"), "w").close()
                status, err = finish(proc)
                if status != 0:
                    raise Failure(f"{what}: the guard whose lock was removed ended with {status}: {err}")
            unlocks = [e for e in record_entries(folder) if e["event"] == "unlock"]
            want_lines = 0 if want_word == "free" else (2 if unlock_word == "kept" else 1)
            if len(unlocks) != want_lines or (want_lines and unlocks[-1]["removed"] != "yes"):
                raise Failure(f"{what}: the record's unlock lines: {unlocks}")
        finally:
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
            shutil.rmtree(folder, ignore_errors=True)


def status_as_reader():
    """An account that may only read the folder sees who is in."""
    if os.geteuid() != 0:
        print("SKIP: --status as another account needs root")
        return
    folder = new_folder("reader")
    os.chmod(folder, 0o755)
    proc = live_guard(folder)
    try:
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        for name in os.listdir(folder):
            os.chmod(os.path.join(folder, name), 0o644)
        rc, line, state = status_of(folder, prefix=prefix)
        if rc != 1 or state["caller"] != "JANE DOE" or state["pid"] != proc.pid:
            raise Failure(f"--status as nobody: {rc} {line}")
        rc, out, err = lock_command("--unlock", "--force", folder=folder, prefix=prefix,
                                    env={"VORASIN_LOG": ""})
        if rc != 5 or not os.path.exists(os.path.join(folder, LOCK)):
            raise Failure(f"--unlock --force by an account that may not write: {rc} {out} {err}")
    finally:
        open(os.path.join(folder, "release"), "w").close()
        finish(proc)
        shutil.rmtree(folder, ignore_errors=True)


def unlock_racing_starts():
    """50 nodes start on a stale lock while --unlock runs again and again: exactly one caller is in,
    and no --unlock removes a live guard's lock."""
    folder = new_folder("unlock-race")
    door = ('mkdir inside || : >two-callers; while [ ! -e release ]; do sleep 0.02; done; rmdir inside')
    try:
        drops = node_drop_files(folder, 50)
        for round_ in range(5):
            make_stale_lock(PROGRAM, folder)
            seen = len(record(folder).splitlines())
            stop = threading.Event()
            said = []

            def unlocker():
                while not stop.is_set():
                    said.append(lock_command("--unlock", folder=folder))

            threads = [threading.Thread(target=unlocker) for _ in range(2)]
            for t in threads:
                t.start()
            procs = []
            try:
                procs = [guard_proc(PROGRAM, folder, door, drop=drop) for drop in drops]
                wait_until(f"round {round_}: 49 guards did not end", 30,
                           lambda: sum(p.poll() is not None for p in procs) >= 49)
                time.sleep(0.3)  # the unlockers go on against the live lock
            finally:
                stop.set()
                for t in threads:
                    t.join()
                open(os.path.join(folder, "release"), "w").close()
                statuses = [finish(p)[0] for p in procs]
                os.unlink(os.path.join(folder, "release"))
            if os.path.exists(os.path.join(folder, "two-callers")):
                raise Failure(f"round {round_}: two callers were in the door at once")
            if statuses.count(0) != 1 or statuses.count(1) != 49:
                raise Failure(f"round {round_}: statuses {sorted(statuses)}")
            for rc, out, err in said:
                if out.startswith("removed") and "state=in-use" in out:
                    raise Failure(f"round {round_}: --unlock removed a live lock: {out}")
                if rc not in (0, 1):
                    raise Failure(f"round {round_}: --unlock ended {rc}: {out} {err}")
            if not any(out.startswith("kept") for _, out, _ in said):
                raise Failure(f"round {round_}: no --unlock met the live lock")
            entries = record_entries(folder)[seen:]
            if len([e for e in entries if e["event"] == "admit"]) != 1:
                raise Failure(f"round {round_}: admissions: {entries}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def forty_nodes_whole_lines():
    """40 nodes at once on one record: every line whole and in the documented format, each run with its
    admission or refusal and its end, the folder and COMMAND in each."""
    folder = new_folder("forty")
    command = "sleep 0.3; echo " + "x" * 300  # long lines
    try:
        drops = node_drop_files(folder, 40)
        procs = [guard_proc(PROGRAM, folder, command, drop=drop) for drop in drops]
        statuses = [finish(p)[0] for p in procs]
        entries = record_entries(folder)
        by_run = {}
        for e in entries:
            by_run.setdefault(e["pid"], []).append(e)
            if e["folder"] != os.path.realpath(folder):
                raise Failure(f"a line names folder {e['folder']!r}")
            if "command" in e and e["command"] != "sh -c '" + command + "'":
                raise Failure(f"a line names COMMAND {e['command']!r}")
        if len(by_run) != 40:
            raise Failure(f"{len(by_run)} runs in the record of 40")
        for pid, lines in by_run.items():
            events = [e["event"] for e in lines if e["event"] != "warning"]
            if events not in (["admit", "end"], ["refuse", "end"]):
                raise Failure(f"run {pid}: events {events}")
            end = lines[-1]
            if end["event"] != "end" or float(end["duration"]) <= 0:
                raise Failure(f"run {pid}: its last line {end}")
            if events[0] == "refuse" and (end["status"] != "1" or "refused" not in end["outcome"]):
                raise Failure(f"run {pid}: {end}")
            if events[0] == "admit" and lines[0]["caller"] != "JANE DOE":
                raise Failure(f"run {pid}: {lines[0]}")
        if statuses.count(0) < 1:
            raise Failure(f"nobody was admitted: {statuses}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def refusal_noted_at_once():
    """A refused caller's line is in the record while the caller still reads the refusal."""
    folder = new_folder("refusal")
    try:
        open(os.path.join(folder, LOCK), "w").close()
        env = clean_env({"VPC_COM1": "stdio", "VORASIN_LOG": os.path.join(folder, "record.log")})
        proc = subprocess.Popen([PROGRAM, "PCBOARD.SYS", "--", "true"], cwd=folder, env=env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_until("the refusal is not in the record", 10,
                   lambda: any(e["event"] == "refuse" for e in record_entries(folder)))
        if proc.poll() is not None:
            raise Failure("the refused guard ended before its caller pressed Enter")
        proc.stdin.write(b"\r")
        proc.stdin.flush()
        status, err = finish(proc)
        events = [e["event"] for e in record_entries(folder)]
        if status != 1 or events != ["refuse", "end"]:
            raise Failure(f"status {status}, events {events}: {err}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def status_cases(rng):
    return [("every state", every_state),
            ("--status as a reader", status_as_reader),
            ("--unlock racing 50 starts", unlock_racing_starts),
            ("40 nodes, whole lines", forty_nodes_whole_lines),
            ("a refusal noted at once", refusal_noted_at_once)]


# ---- The caller's line handed on -----------------------------------------------------------------

WALL = None  # the example door on the kit


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def guard_on_line(folder, line, command, drop="PCBOARD.SYS", extra=None):
    env = clean_env({"VPC_COM1": line, "VPC_CONSOLE": "none", "VORASIN_LOG": os.path.join(folder, "record.log")})
    env.update(extra or {})
    return subprocess.Popen([PROGRAM, drop, "--", *command], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def connect_when_listening(port, seconds=10):
    end = time.monotonic() + seconds
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            if time.monotonic() > end:
                raise Failure(f"nobody listens on port {port}")
            time.sleep(0.02)


def read_until(sock, text, seconds=10):
    got = b""
    sock.settimeout(0.2)
    end = time.monotonic() + seconds
    while text not in got and time.monotonic() < end:
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        if not data:
            break
        got += data
    return got


def telnet_caller_in_the_door():
    """Two callers in turn on one listen: line, each greeted by the door on the kit over the connection the
    guard accepted; while the first is in, a second node's caller is refused and the port takes nobody."""
    folder = new_folder("listen")
    port, other = free_port(), free_port()
    try:
        for turn in range(2):
            proc = guard_on_line(folder, f"listen:127.0.0.1:{port},telnet", [WALL, "PCBOARD.SYS"])
            caller = connect_when_listening(port)
            got = read_until(caller, b"The wall is bare")
            if b"The wall is bare" not in got:
                raise Failure(f"turn {turn}: the caller was not greeted by the door: {got[-300:]!r}")
            if turn == 0:
                # A second caller meanwhile: on another node sharing the lock folder, refused; on this
                # node's port, nobody listens any more.
                second = guard_on_line(folder, f"listen:127.0.0.1:{other},telnet", ["true"],
                                       drop=node_drop_files(folder, 1)[0])
                c2 = connect_when_listening(other)
                refusal = read_until(c2, b"Press")
                c2.sendall(b"\r\n")
                status2, err2 = finish(second)
                c2.close()
                if b"this door is in use" not in refusal or status2 != 1:
                    raise Failure(f"the second caller: status {status2}, got {refusal[-300:]!r} {err2}")
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=2).close()
                    raise Failure("the first node's port took a second caller while the first was in the door")
                except ConnectionRefusedError:
                    pass
            caller.sendall(b"\r\n")  # Enter: no line for the wall
            status, err = finish(proc)
            caller.close()
            if status != 0:
                raise Failure(f"turn {turn}: the guard ended with {status}: {err}")
        ends = [e for e in record_entries(folder) if e["event"] == "end"]
        if [e["status"] for e in ends] != ["1", "0", "0"]:
            raise Failure(f"the record's runs: {ends}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def connect_line_in_the_door():
    """A connect: line: the guard dials out, and the door greets the far end on that same connection."""
    folder = new_folder("connect")
    server = socket.socket()
    try:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(10)
        proc = guard_on_line(folder, f"connect:127.0.0.1:{server.getsockname()[1]}", [WALL, "PCBOARD.SYS"])
        caller, _ = server.accept()
        got = read_until(caller, b"The wall is bare")
        caller.sendall(b"\r")
        status, err = finish(proc)
        caller.close()
        if b"The wall is bare" not in got or status != 0:
            raise Failure(f"connect: status {status}, the far end got {got[-300:]!r}; {err}")
    finally:
        server.close()
        shutil.rmtree(folder, ignore_errors=True)


def stdio_door_gets_the_caller():
    """VORASIN_HAND_ON=stdio: a door not on the kit has the caller on its standard input and output."""
    folder = new_folder("stdio")
    port = free_port()
    door = 'printf "stdio door\\r\\n"; read line; printf "got %s\\r\\n" "$line"; echo "$VPC_COM1" >com1'
    try:
        proc = guard_on_line(folder, f"listen:127.0.0.1:{port}", ["sh", "-c", door], extra={"VORASIN_HAND_ON": "stdio"})
        caller = connect_when_listening(port)
        got = read_until(caller, b"stdio door")
        caller.sendall(b"abc\n")
        got += read_until(caller, b"got abc")
        status, err = finish(proc)
        caller.close()
        if b"stdio door" not in got or b"got abc" not in got or status != 0:
            raise Failure(f"status {status}, the caller got {got[-300:]!r}; {err}")
        if open(os.path.join(folder, "com1")).read().strip() != "stdio":
            raise Failure(f"the door was given VPC_COM1={open(os.path.join(folder, 'com1')).read()!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- Two machines -----------------------------------------------------------------------------------

MACHINE_SCRIPT = (
    'set -e; mount --bind "$1" /proc/sys/kernel/random/boot_id; mount --bind "$2" /etc/machine-id; '
    'hostname "$3"; shift 3; exec "$@"')


class Machine:
    """Programs run as on another machine: a mount and host-name namespace whose boot id, machine id and
    host name are its own, sharing this one's folders."""

    def __init__(self, name, work):
        self.name = name
        self.ids = []
        for what in ("boot", "machine"):
            path = os.path.join(work, f"{name}.{what}")
            with open(path, "w") as f:
                f.write(("%032x" % random.getrandbits(128)) + "\n")
            self.ids.append(path)

    def prefix(self):
        return ["unshare", "--mount", "--uts", "--propagation", "private", "sh", "-c", MACHINE_SCRIPT, "sh",
                *self.ids, self.name]


def machines_available(work):
    if os.geteuid() != 0 or not shutil.which("unshare") or not os.path.exists("/etc/machine-id"):
        return False
    m = Machine("probe", work)
    p = subprocess.run([*m.prefix(), "cat", "/proc/sys/kernel/random/boot_id"], capture_output=True)
    return p.returncode == 0 and p.stdout.decode().strip() == open(m.ids[0]).read().strip()


LEASE = {"VORASIN_STALE_AFTER": "3s", "VORASIN_RENEW_EVERY": "1"}


def long_call_never_taken(work):
    folder = new_folder("lease-long")
    a, b = Machine("alpha", work), Machine("beta", work)
    try:
        proc = guard_proc(PROGRAM, folder, ': >started; sleep 7; exit 4', LEASE, prefix=a.prefix())
        wait_until("COMMAND did not start on alpha", 20, lambda: os.path.exists(os.path.join(folder, "started")))
        began = time.monotonic()
        for at in (2.0, 4.5, 6.0):  # within the lease, then past it since the call began, twice
            time.sleep(max(0.0, began + at - time.monotonic()))
            rc, line, state = status_of(folder, LEASE, prefix=b.prefix())
            if rc != 1 or state.get("local") is not False or state.get("machine") != "alpha":
                raise Failure(f"beta's --status during alpha's call: {line}")
            status, err = finish(guard_proc(PROGRAM, folder, "exit 0", LEASE, prefix=b.prefix()))
            if status != 1:
                raise Failure(f"beta took alpha's live call after {at} s (status {status}): {err} {record(folder)}")
        status, err = finish(proc)
        if status != 4:
            raise Failure(f"alpha's call ended with {status}: {err}")
        if "stale" in record(folder):
            raise Failure(f"a live call was taken for stale: {record(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def crashed_machine_replaced(work):
    folder = new_folder("lease-crash")
    a, b = Machine("alpha", work), Machine("beta", work)
    try:
        proc = guard_proc(PROGRAM, folder, 'echo $$ >door.pid; exec sleep 60', LEASE, prefix=a.prefix())
        pid_file = os.path.join(folder, "door.pid")
        wait_until("COMMAND did not start on alpha", 20, lambda: os.path.exists(pid_file) and open(pid_file).read().strip())
        # Alpha stops dead: its guard and its door at once, as a machine that crashed.
        door = int(open(pid_file).read())
        for pid in (proc.pid, door):  # unshare and sh exec the guard: proc is the guard itself
            os.kill(pid, 9)
        finish(proc)
        crashed = time.monotonic()
        status, err = finish(guard_proc(PROGRAM, folder, "exit 0", LEASE, prefix=b.prefix()))
        if status != 1:
            raise Failure(f"beta took alpha's lock before the lease ran out (status {status}): {err}")
        time.sleep(max(0.0, crashed + 5.0 - time.monotonic()))
        rc, line, _ = status_of(folder, LEASE, prefix=b.prefix())
        if rc != 3:
            raise Failure(f"beta's --status after the lease: {line}")
        status, err = finish(guard_proc(PROGRAM, folder, "[ -e VORASIN.DAT ] || exit 9; exit 5", LEASE,
                                        prefix=b.prefix()))
        stale = [e for e in record_entries(folder) if e["event"] == "stale"]
        if status != 5 or len(stale) != 1 or "alpha has shown no sign of life" not in stale[0]["why"]:
            raise Failure(f"beta after the lease: status {status}: {err} {record(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def lease_cases(rng):
    work = tempfile.mkdtemp(prefix="vorasin-machines.")
    if not machines_available(work):
        print("SKIP: two machines need root, unshare and bind mounts over the boot and machine ids")
        return []
    return [("a long call on another machine", lambda: long_call_never_taken(work)),
            ("a crashed machine", lambda: crashed_machine_replaced(work))]


def line_cases(rng):
    return [("listen: one caller after another", telnet_caller_in_the_door),
            ("connect:", connect_line_in_the_door),
            ("a door not on the kit, on stdio", stdio_door_gets_the_caller)]


def main():
    global PROGRAM, WALL
    modes = {"status": status_cases, "line": line_cases, "lease": lease_cases}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    PROGRAM = os.path.abspath(sys.argv[2])
    WALL = os.path.join(os.path.dirname(PROGRAM), "examples", "wall")
    seed = int(os.environ.get("BBS_SEED", random.randrange(1 << 30)))
    cases = modes[sys.argv[1]](random.Random(seed))
    return bbs_launch.run_cases(f"guard {sys.argv[1]}", cases)


if __name__ == "__main__":
    sys.exit(main())
