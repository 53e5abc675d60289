#!/usr/bin/env python3
"""The guard, vorasin DROPFILE -- COMMAND, under the faults around its rule of one caller at a time.

    guard_faults.py MODE PROGRAM

MODE is one of
    orphans   guards killed at random moments while their doors run on: a door deaf to SIGHUP, one that
              saves for a while on SIGHUP, one whose child keeps the caller's line; doors stamp their
              start and end on the monotonic clock, never two at once, and every lock is replaced once
              its door has ended
    machines  two "machines" on one folder: a mount namespace with a boot id of its own (and a machine
              id of its own) and the same host name; a live holder on one refuses the other (root)
    accounts  another account in a sticky shared folder: a rewritten record, a hand-made record naming
              the sysop's own lock, planted names, links at the log and the record; and a group folder
              whose accounts replace each other's stale locks (root)
    files     a log that is a FIFO with no reader or a reader that stalls, past the file size limit, a
              full file system (root), DOOR32.SYS a FIFO, the gate held by another process: each ends
              within seconds, and SIGTERM ends the waits; job-control stops passed on to COMMAND

Cases that need root or a tool that is missing say SKIP. Exits 0 when every case passed, 1 after
printing what went wrong."""
import atexit
import errno
import fcntl
import os
import random
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bbs_launch  # noqa: E402
import guard_launch as gl  # noqa: E402
from bbs_launch import Failure, wait_until  # noqa: E402

LOCK = "VORASIN.DAT"
RECORD = "VORASIN.DAT.guard"
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SKIPPED = []


def skip(name, why):
    SKIPPED.append(f"{name}: {why}")


def is_root():
    return os.geteuid() == 0


def have(tool):
    return shutil.which(tool) is not None


def lock_there(folder):
    return os.path.exists(os.path.join(folder, LOCK))


def end_lines(folder):
    return gl.record_lines(folder)


# ---- orphans -------------------------------------------------------------------------------------

# The doors, in Python for a clock shared by every process: each stamps "S id ns" as it starts and
# "E id ns" as its last act, in stamps.txt.
DOOR = r'''
import os, signal, sys, time
kind, ident, stamps = sys.argv[1], sys.argv[2], sys.argv[3]
def stamp(what):
    fd = os.open(stamps, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    os.write(fd, f"{what} {ident} {time.monotonic_ns()}\n".encode())
    os.close(fd)
if kind == "deaf":
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    stamp("S"); time.sleep(0.4); stamp("E")
elif kind == "saves":
    def saving(*_):
        time.sleep(0.5); stamp("E"); os._exit(0)
    signal.signal(signal.SIGHUP, saving)
    stamp("S"); time.sleep(0.3); stamp("E")
else:  # "child": the work, and the caller's line, are a child's that outlives a hung-up parent
    # A hang-up between the stamp and the fork would leave a start with no end: it waits for the fork.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
    stamp("S")
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGHUP})
        time.sleep(0.4); stamp("E"); os._exit(0)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGHUP})
    os.waitpid(pid, 0)
'''


def overlaps(stamps_path):
    """The doors' intervals, and the first pair of them that overlap (or a door that never ended)."""
    starts, ends = {}, {}
    if os.path.exists(stamps_path):
        for line in open(stamps_path).read().splitlines():
            what, ident, ns = line.split()
            (starts if what == "S" else ends)[ident] = int(ns)
    for ident in starts:
        if ident not in ends:
            return f"door {ident} started and never ended"
    spans = sorted((starts[i], ends[i], i) for i in starts)
    for (s1, e1, i1), (s2, e2, i2) in zip(spans, spans[1:]):
        if s2 < e1:
            return f"door {i2} started {(e1 - s2) / 1e6:.1f} ms before door {i1} ended"
    return None


def doors_running(door):
    """The live processes running the door script (a zombie's command line is empty: it holds nothing)."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if door.encode() in f.read().split(b"\0"):
                    running.append(int(pid))
        except OSError:
            pass
    return running


def killed_doors(program, kind, rng):
    folder = gl.new_folder(f"orphans-{kind}")
    stamps = os.path.join(folder, "stamps.txt")
    door = os.path.join(folder, "door.py")
    with open(door, "w") as f:
        f.write(DOOR)
    drops = gl.node_drop_files(folder, 4)
    try:
        procs = []
        kills = 0
        for i in range(24):
            env = gl.clean_env({"VPC_COM1": "stdio", "VORASIN_LOG": os.path.join(folder, "record.log")})
            p = subprocess.Popen([program, drops[i % 4], "--", sys.executable, door, kind, str(i), stamps],
                                 cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            gl.keep_typing_enter(p)
            procs.append(p)
            time.sleep(rng.uniform(0.0, 0.15))
            # Now and then a guard is killed, at a moment of its own, its door running on.
            if rng.random() < 0.5:
                victim = rng.choice(procs)
                if victim.poll() is None:
                    victim.kill()
                    kills += 1
        for p in procs:
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                raise Failure(f"{kind}: a guard was still running 15 s on")
        # The doors of killed guards end by themselves; then the next start replaces what they left. A
        # door's last stamp is not its end: until its process is gone it holds the lock, and so does one
        # still starting that has stamped nothing yet.
        wait_until(f"{kind}: a door never ended", 10, lambda: overlaps(stamps) is None or "never" not in overlaps(stamps))
        end = time.monotonic() + 20
        while (running := doors_running(door)) and time.monotonic() < end:
            time.sleep(0.05)
        if running:
            raise Failure(f"{kind}: doors still running 20 s after their guards ended: pids {running}")
        problem = overlaps(stamps)
        if problem:
            raise Failure(f"{kind}: two doors at once ({kills} guards killed): {problem}")
        status, err = gl.finish(gl.guard_proc(program, folder, "exit 5"))
        if status != 5 or lock_there(folder):
            raise Failure(f"{kind}: the start after every door ended: status {status}, lock left "
                          f"{lock_there(folder)}: {err} {gl.record(folder)[-600:]}")
        if not os.path.exists(stamps):
            raise Failure(f"{kind}: no door ever ran")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def orphans(program, rng):
    return [(f"killed guards, a door that {what}", lambda k=kind, r=random.Random(rng.random()): killed_doors(program, k, r))
            for kind, what in (("deaf", "ignores SIGHUP"), ("saves", "saves on SIGHUP"),
                               ("child", "leaves its line to a child"))]


# ---- machines ------------------------------------------------------------------------------------

def held_door(program, folder, prefix=(), extra_env=None):
    """A guard whose door runs until release appears: its lock is live."""
    proc = gl.guard_proc(program, folder, ': >door.running; while [ ! -e release ]; do sleep 0.02; done; exit 0',
                         extra_env, prefix=prefix)
    wait_until("the first door did not start", 20, lambda: os.path.exists(os.path.join(folder, "door.running")))
    return proc


def release(folder, proc):
    open(os.path.join(folder, "release"), "w").close()
    status, err = gl.finish(proc)
    os.unlink(os.path.join(folder, "release"))
    os.unlink(os.path.join(folder, "door.running"))
    if status != 0:
        raise Failure(f"the first door's guard ended with {status}: {err}")


def other_machine(program, own_machine_id, stale_after):
    if not is_root() or not have("unshare"):
        return skip("machines", "needs root and unshare")
    folder = gl.new_folder("machines")
    fake = tempfile.mkdtemp(prefix="vorasin-machine.")
    try:
        with open(os.path.join(fake, "boot_id"), "w") as f:
            f.write("0badb007-0000-4000-8000-000000000001\n")
        with open(os.path.join(fake, "machine-id"), "w") as f:
            f.write("0123456789abcdef0123456789abcdef\n")
        mounts = f"mount --bind {fake}/boot_id /proc/sys/kernel/random/boot_id"
        if own_machine_id:
            mounts += f" && mount --bind {fake}/machine-id /etc/machine-id"
        # The other machine: a namespace of mounts and of names of its own, named as this one.
        other = ["unshare", "--mount", "--uts", "--propagation", "private", "sh", "-c",
                 f"{mounts} && hostname {socket.gethostname()} && exec \"$@\"", "other"]
        first = held_door(program, folder)
        try:
            env = {"VORASIN_STALE_AFTER": stale_after}
            status, err = gl.finish(gl.guard_proc(program, folder, "echo SECOND >>second.txt", env, prefix=other))
            if status != 1 or os.path.exists(os.path.join(folder, "second.txt")):
                raise Failure(f"another machine of the same name (machine id {'its own' if own_machine_id else 'the same'}"
                              f", VORASIN_STALE_AFTER={stale_after!r}) let a second caller in: status {status}, {err}"
                              f" {gl.record(folder)[-600:]}")
            if "stale" in gl.record(folder):
                raise Failure(f"the live lock was taken for a stale one: {gl.record(folder)}")
            # The namespace saw its own boot id: its guard took this machine's lock for another's.
            boot = subprocess.run(other + ["cat", "/proc/sys/kernel/random/boot_id"], capture_output=True, text=True)
            if "0badb007" not in boot.stdout:
                raise Failure(f"the other machine's boot id was not its own: {boot.stdout!r} {boot.stderr!r}")
        finally:
            release(folder, first)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(fake, ignore_errors=True)


def machines(program, rng):
    return [("another boot id, the same name and machine id", lambda: other_machine(program, False, "")),
            ("another boot id and machine id, the same name", lambda: other_machine(program, True, "")),
            ("another machine, VORASIN_STALE_AFTER not reached", lambda: other_machine(program, True, "1"))]


# ---- accounts ------------------------------------------------------------------------------------

def shared_folder(name, mode=0o1777):
    folder = gl.new_folder(name)
    os.chmod(folder, mode)
    os.chmod(os.path.join(folder, "PCBOARD.SYS"), 0o666)
    return folder


def as_nobody(*argv, **kw):
    return subprocess.run(NOBODY + list(argv), capture_output=True, text=True, **kw)


def umask0(folder=None):
    return ["sh", "-c", "umask 000 && exec \"$@\"", "umask0"]


def rewritten_record(program):
    """Nodes at umask 000 in a sticky folder: nobody rewrites the live holder's pid to a dead one. The
    next start keeps the lock, and says why."""
    folder = shared_folder("rewritten")
    try:
        first = held_door(program, folder, prefix=umask0(folder))
        try:
            path = os.path.join(folder, RECORD)
            text = open(path).read()
            dead = subprocess.run(["sh", "-c", "echo $$"], capture_output=True, text=True).stdout.strip()
            # The pid and life byte of a process that has ended, and no door named.
            forged = " ".join(f"pid={dead}" if w.startswith("pid=") else f"life={int(dead) + 1}" if w.startswith("life=")
                              else w for w in text.split() if not w.startswith("cmd="))
            r = as_nobody("sh", "-c", f"printf '%s\\n' \"$1\" >{path}", "sh", forged.strip())
            if r.returncode != 0:
                raise Failure(f"nobody could not rewrite the record: {r.stderr}")
            status, err = gl.finish(gl.guard_proc(program, folder, "echo SECOND >>second.txt", prefix=umask0(folder)))
            if status != 1 or os.path.exists(os.path.join(folder, "second.txt")):
                raise Failure(f"a record nobody rewrote let a second caller in: status {status}: {gl.record(folder)}")
            if "may not be taken at its word (every account may write it)" not in gl.record(folder):
                raise Failure(f"no warning about the record: {gl.record(folder)}")
        finally:
            release(folder, first)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def handmade_record(program):
    """The sysop's maintenance lock, and a record nobody made that names it as a dead guard's."""
    folder = shared_folder("handmade")
    try:
        lock = os.path.join(folder, LOCK)
        open(lock, "w").close()
        st = os.stat(lock)
        boot = open("/proc/sys/kernel/random/boot_id").read().strip()
        line = (f"vorasin-guard pid=4000000 boot={boot} host={socket.gethostname()} dev={st.st_dev} ino={st.st_ino} "
                f"mtime={st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9:09d} size=0 sum={gl.fnv_sum(b''):016x} mark=-")
        r = as_nobody("sh", "-c", f"umask 022 && printf '%s\\n' \"$1\" >{os.path.join(folder, RECORD)}", "sh", line)
        if r.returncode != 0:
            raise Failure(f"nobody could not write a record: {r.stderr}")
        before = (os.stat(lock).st_ino, os.stat(lock).st_mtime_ns)
        status, err = gl.finish(gl.guard_proc(program, folder, "echo SECOND >>second.txt"))
        if status != 1 or not os.path.exists(lock) or (os.stat(lock).st_ino, os.stat(lock).st_mtime_ns) != before:
            raise Failure(f"a hand-made record got the sysop's lock removed: status {status}: {gl.record(folder)}")
        if "is another account of a folder every account may write" not in gl.record(folder):
            raise Failure(f"no warning about the record: {gl.record(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def planted_names(program):
    """Directories nobody planted under every name a removal of the next few hundred pids could use,
    and marks: the guards remove their locks all the same."""
    folder = shared_folder("planted")
    try:
        last = int(open("/proc/sys/kernel/ns_last_pid").read())
        names = [f"{LOCK}.removing.{pid}" for pid in range(last, last + 400)]
        names += [f"{LOCK}.new.{pid}" for pid in range(last, last + 400)]
        r = as_nobody("sh", "-c", 'cd "$1" && shift && mkdir "$@"', "sh", folder, *names)
        if r.returncode != 0:
            raise Failure(f"nobody could not plant names: {r.stderr}")
        for n in range(3):
            status, err = gl.finish(gl.guard_proc(program, folder, "exit 6"))
            if status != 6 or lock_there(folder):
                raise Failure(f"run {n} with planted names: status {status}, lock left {lock_there(folder)}: "
                              f"{gl.record(folder)[-600:]}")
        if "warning" in gl.record(folder):
            raise Failure(f"warnings: {gl.record(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def linked_files(program):
    """Links nobody put at the log's path, and a second name of another file at the record's: no file
    outside the folder changes. (A folder every account may write but not sticky: in a sticky one the
    kernel itself may refuse to follow another account's link.)"""
    folder = shared_folder("links", 0o777)
    private = tempfile.mkdtemp(prefix="vorasin-private.")
    try:
        secret = os.path.join(private, "secret")
        with open(secret, "w") as f:
            f.write("the sysop's own\n")
        os.chmod(secret, 0o600)
        log = os.path.join(folder, "record.log")
        for target in (secret, os.path.join(private, "made")):
            if os.path.lexists(log):
                os.unlink(log)
            r = as_nobody("ln", "-s", target, log)
            if r.returncode != 0:
                raise Failure(f"nobody could not make the link: {r.stderr}")
            status, err = gl.finish(gl.guard_proc(program, folder, "exit 0"))
            if status != 0 or "it is a symbolic link" not in err:
                raise Failure(f"a link at the log: status {status}, {err!r}")
        if open(secret).read() != "the sysop's own\n" or os.path.exists(os.path.join(private, "made")):
            raise Failure("a link at the log's path changed a file outside the folder")
        os.unlink(log)
        # A second name of a file of 8,893 bytes at the record's path (made by someone who could).
        victim = os.path.join(private, "victim")
        data = bytes(range(256)) * 34 + b"x" * 189
        with open(victim, "wb") as f:
            f.write(data)
        os.unlink(os.path.join(folder, RECORD)) if os.path.exists(os.path.join(folder, RECORD)) else None
        os.link(victim, os.path.join(folder, RECORD))
        out = tempfile.TemporaryFile()
        status, err = gl.finish(gl.guard_proc(program, folder, "echo RAN", stdout=out))
        out.seek(0)
        shown = out.read()
        if open(victim, "rb").read() != data:
            raise Failure("the record's second name was written through")
        if status != 1 or b"RAN" in shown or b"Error creating VORASIN.DAT - notify sysop!" not in shown:
            raise Failure(f"a record with a second name: status {status}, caller saw {shown[-200:]!r}")
        if "has another name (a hard link)" not in gl.record(folder):
            raise Failure(f"the record does not say why: {gl.record(folder)}")
        if lock_there(folder):
            raise Failure("a lock was left that no record names")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(private, ignore_errors=True)


def group_folder(program):
    """Nodes of two accounts as a group: a setgid folder of group daemon, umask 002. A guard of the
    account daemon killed while its door runs; the sysop's guard replaces the stale lock."""
    folder = gl.new_folder("group")
    try:
        os.chown(folder, 0, 1)
        os.chmod(folder, 0o2775)
        os.chmod(os.path.join(folder, "PCBOARD.SYS"), 0o664)
        os.chown(os.path.join(folder, "PCBOARD.SYS"), 0, 1)
        daemon = ["setpriv", "--reuid=1", "--regid=1", "--init-groups", "sh", "-c", "umask 002 && exec \"$@\"", "g"]
        proc = gl.guard_proc(program, folder, 'echo $$ >door.pid; exec sleep 30', prefix=daemon)
        pid_file = os.path.join(folder, "door.pid")
        wait_until("the daemon's door did not start", 20, lambda: os.path.exists(pid_file) and open(pid_file).read().strip())
        door = int(open(pid_file).read())
        st = os.stat(os.path.join(folder, RECORD))
        if st.st_uid != 1 or st.st_gid != 1 or stat.S_IMODE(st.st_mode) != 0o664:
            raise Failure(f"the record is {st.st_uid}:{st.st_gid} {oct(st.st_mode)}, not the group's 1:1 0664")
        proc.kill()
        gl.finish(proc)
        wait_until("the door outlived its guard", 20, lambda: not gl.pid_alive(door))
        status, err = gl.finish(gl.guard_proc(program, folder, "exit 4", prefix=["sh", "-c", "umask 002 && exec \"$@\"", "g"]))
        if status != 4 or "stale lock replaced" not in gl.record(folder):
            raise Failure(f"the group's stale lock: status {status}: {err} {gl.record(folder)[-600:]}")
        log = os.stat(os.path.join(folder, "record.log"))
        if log.st_gid != 1 or not (log.st_mode & stat.S_IWGRP):
            raise Failure(f"the log is not the group's to write: {log.st_gid} {oct(log.st_mode)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def accounts(program, rng):
    cases = [("a record another account rewrote", rewritten_record),
             ("a hand-made record naming the sysop's lock", handmade_record),
             ("planted names", planted_names),
             ("links at the log and the record", linked_files),
             ("a group folder", group_folder)]
    if not is_root() or not have("setpriv"):
        skip("accounts", "needs root and setpriv")
        return []
    # Other accounts run the program: a copy they can reach, wherever the checkout lies.
    shared = tempfile.mkdtemp(prefix="vorasin-guard-program.")
    os.chmod(shared, 0o755)
    atexit.register(shutil.rmtree, shared, True)
    reachable = os.path.join(shared, os.path.basename(program))
    shutil.copy2(program, reachable)
    return [(name, lambda f=f: f(reachable)) for name, f in cases]


# ---- files ---------------------------------------------------------------------------------------

def timed(proc, seconds):
    begun = time.monotonic()
    status, err = gl.finish(proc, seconds + 5)
    return status, err, time.monotonic() - begun


def fifo_log_no_reader(program):
    folder = gl.new_folder("fifo-log")
    try:
        os.mkfifo(os.path.join(folder, "record.log"))
        status, err, took = timed(gl.guard_proc(program, folder, "exit 3"), 3)
        if status != 3 or took > 4 or "a FIFO that no program reads" not in err:
            raise Failure(f"a log FIFO without a reader: status {status} after {took:.1f} s: {err!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def stalled_reader(program):
    """A reader that opened the log FIFO and reads nothing, the pipe full: the lines are lost within a
    bound, the call goes on, and the lock is not held up."""
    folder = gl.new_folder("stalled")
    path = os.path.join(folder, "record.log")
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    filler = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        try:
            while True:
                os.write(filler, b"x" * 4096)
        except BlockingIOError:
            pass
        status, err, took = timed(gl.guard_proc(program, folder, "exit 3"), 5)
        if status != 3 or took > 5 or "a line is lost: it took nothing for 1 s" not in err:
            raise Failure(f"a stalled log reader: status {status} after {took:.1f} s: {err!r}")
        if err.count("a line is lost") != 1:
            raise Failure(f"the lost lines were told more than once: {err!r}")
        # SIGTERM while it waits on the log, with the door refused: it ends at once.
        open(os.path.join(folder, LOCK), "w").close()
        proc = gl.guard_proc(program, folder, "exit 3")
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        status, err, took = timed(proc, 3)
        if took > 3:
            raise Failure(f"SIGTERM during a stalled log write took {took:.1f} s")
    finally:
        os.close(filler)
        os.close(reader)
        shutil.rmtree(folder, ignore_errors=True)


def past_file_size_limit(program):
    folder = gl.new_folder("fsize")
    try:
        with open(os.path.join(folder, "record.log"), "wb") as f:
            f.write(b"x" * 8192 + b"\n")
        limited = ["sh", "-c", "ulimit -f 4 && exec \"$@\"", "limited"]
        status, err = gl.finish(gl.guard_proc(program, folder, ": >ran; exit 3", prefix=limited))
        if status != 3 or not os.path.exists(os.path.join(folder, "ran")) or lock_there(folder):
            raise Failure(f"a log past ulimit -f: status {status}: {err!r}")
        if "a line is lost: File too large" not in err:
            raise Failure(f"the lost line is not told: {err!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def door32_fifo(program):
    folder = gl.new_folder("door32-fifo")
    try:
        os.mkfifo(os.path.join(folder, "DOOR32.SYS"))
        out = tempfile.TemporaryFile()
        status, err, took = timed(gl.guard_proc(program, folder, "echo RAN", stdout=out, drop="DOOR32.SYS"), 3)
        out.seek(0)
        if status != 1 or took > 4 or b"RAN" in out.read():
            raise Failure(f"DOOR32.SYS a FIFO: status {status} after {took:.1f} s: {err!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def gate_held(program):
    """Byte 0 of the record held by a process that is no guard: a start ends within a few seconds,
    admitting nobody, and SIGTERM during that wait ends it at once."""
    folder = gl.new_folder("gate")
    try:
        fd = os.open(os.path.join(folder, RECORD), os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
        out = tempfile.TemporaryFile()
        status, err, took = timed(gl.guard_proc(program, folder, "echo RAN", stdout=out), 8)
        out.seek(0)
        shown = out.read()
        if status != 1 or b"RAN" in shown or took > 8:
            raise Failure(f"the gate held: status {status} after {took:.1f} s: {err!r}")
        if "its gate is held by a process that does not let it go" not in gl.record(folder):
            raise Failure(f"the record does not say why: {gl.record(folder)}")
        proc = gl.guard_proc(program, folder, "echo RAN")
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        status, err, took = timed(proc, 2)
        if status != 128 + signal.SIGTERM or took > 1.5 or lock_there(folder):
            raise Failure(f"SIGTERM in the gate's wait: status {status} after {took:.1f} s, lock {lock_there(folder)}")
        if "ended by SIGTERM before the lock check" not in gl.record(folder):
            raise Failure(f"the record does not say so: {gl.record(folder)[-400:]}")
        os.close(fd)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def full_file_system(program):
    """A folder on a file system with no room left: nobody is admitted when the record cannot be
    written; an admitted guard killed there leaves a lock the next start replaces."""
    if not is_root() or not have("unshare") or not have("nsenter"):
        return skip("a full file system", "needs root, unshare and nsenter")
    folder = tempfile.mkdtemp(prefix="vorasin-guard-full.")
    holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                               f"mount -t tmpfs -o size=64k,nr_inodes=64 tmpfs {folder} && echo up && exec sleep 60"],
                              stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline().strip() != b"up":
            raise Failure("the small file system could not be mounted")
        inside = ["nsenter", "-t", str(holder.pid), "-m", "--", "sh", "-c", 'cd "$0" && exec "$@"', folder]

        def fill():
            subprocess.run(inside + ["sh", "-c", f"cat /dev/zero >{folder}/filler 2>/dev/null; sync"], check=False)

        def free():
            subprocess.run(inside + ["rm", "-f", f"{folder}/filler"], check=True)

        subprocess.run(inside + ["python3", os.path.join(HERE, "fixtures", "make_pcboard.py"),
                                 os.path.join(folder, "PCBOARD.SYS")], check=True)
        fill()
        out = tempfile.TemporaryFile()
        env = {"VORASIN_LOG": ""}
        status, err = gl.finish(gl.guard_proc(program, folder, "echo RAN", env, prefix=inside, stdout=out))
        out.seek(0)
        shown = out.read()
        if status != 1 or b"RAN" in shown or b"Error creating VORASIN.DAT - notify sysop!" not in shown:
            raise Failure(f"a full file system admitted a caller: status {status}: {shown[-200:]!r} {err!r}")
        if "cannot write VORASIN.DAT.guard: No space left on device" not in err:
            raise Failure(f"the reason is not told: {err!r}")
        listed = subprocess.run(inside + ["ls", "-A", folder], capture_output=True, text=True).stdout.split()
        if LOCK in listed:
            raise Failure(f"a lock was left: {listed}")
        # With the record in place from an earlier call, guards on the full file system are killed at
        # random moments of their start or their door: the next start replaces whatever each left.
        free()
        gl.finish(gl.guard_proc(program, folder, "exit 0", env, prefix=inside))
        fill()
        for moment in [0.05, 0.2, 0.4, 0.8, 1.5]:
            proc = gl.guard_proc(program, folder, "exec sleep 30", env, prefix=inside)
            time.sleep(moment)
            proc.kill()
            gl.finish(proc)
            # Its door (sleep, sent SIGHUP as the guard died) ends with it.
            time.sleep(0.2)
            status, err = gl.finish(gl.guard_proc(program, folder, "exit 4", env, prefix=inside))
            if status != 4:
                raise Failure(f"a guard killed {moment} s into its start on a full file system left a lock "
                              f"the next start did not replace: status {status}: {err!r}")
        free()
    finally:
        holder.kill()
        holder.wait()
        shutil.rmtree(folder, ignore_errors=True)


def job_control(program, new_session):
    """SIGTSTP to the guard stops its door, not the guard; SIGCONT lets the door go on. In a session of
    its own the guard's process group is orphaned, where the kernel drops a SIGTSTP the door does not
    catch: the hold must hold there too."""
    folder = gl.new_folder("jobs")
    try:
        proc = gl.guard_proc(program, folder, 'echo $$ >door.pid; exec sleep 30', new_session=new_session)
        pid_file = os.path.join(folder, "door.pid")
        wait_until("the door did not start", 20, lambda: os.path.exists(pid_file) and open(pid_file).read().strip())
        door = int(open(pid_file).read())

        def state(pid):
            return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]

        def wait_state(what, pid, test):
            seen = []
            end = time.monotonic() + 10
            while time.monotonic() < end:
                seen.append(state(pid))
                if test(seen[-1]):
                    return
                time.sleep(0.01)
            raise Failure(f"{what} within 10 s: its state went {' '.join(dict.fromkeys(seen))}")

        proc.send_signal(signal.SIGTSTP)
        wait_state("SIGTSTP did not stop the door", door, lambda s: s == "T")
        if state(proc.pid) == "T":
            raise Failure("SIGTSTP stopped the guard")
        proc.send_signal(signal.SIGCONT)
        wait_state("SIGCONT did not let the door go on", door, lambda s: s != "T")
        proc.send_signal(signal.SIGTERM)
        status, err = gl.finish(proc)
        if status != 128 + signal.SIGTERM or lock_there(folder):
            raise Failure(f"the door's end: status {status}, lock {lock_there(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def files(program, rng):
    return [("a log FIFO without a reader", lambda: fifo_log_no_reader(program)),
            ("a stalled log reader", lambda: stalled_reader(program)),
            ("a log past ulimit -f", lambda: past_file_size_limit(program)),
            ("DOOR32.SYS a FIFO", lambda: door32_fifo(program)),
            ("the gate held", lambda: gate_held(program)),
            ("a full file system", lambda: full_file_system(program)),
            ("job control", lambda: job_control(program, False)),
            ("job control, the guard in a session of its own", lambda: job_control(program, True))]


def main():
    modes = {"orphans": orphans, "machines": machines, "accounts": accounts, "files": files}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[2])
    seed = int(os.environ.get("BBS_SEED", random.randrange(1 << 30)))
    cases = modes[sys.argv[1]](program, random.Random(seed))
    return bbs_launch.run_cases(f"guard {sys.argv[1]}", cases, seed, SKIPPED)


if __name__ == "__main__":
    sys.exit(main())
