#!/usr/bin/env python3
"""The guard, vorasin DROPFILE -- COMMAND, run as Linux BBS software runs a door.

    guard_launch.py MODE PROGRAM

MODE is one of
    kill     every launch mode of bbs_launch.py under the BBS's hang-up schedule (close, SIGHUP,
             SIGTERM 5 s later, SIGKILL 5 s after that) at random moments, half of them in the first
             10 ms: 200 runs, never a lock left behind, COMMAND's status passed on whenever it ran
    locks    the signals passed on to COMMAND; the guard killed while COMMAND runs (the next start
             replaces the stale lock and the record says so); a lock no guard made refuses for good; 50
             nodes starting together on a stale lock admit exactly one, 20 rounds; an unwritable folder
             admits nobody
    door32   DOOR32.SYS and no settings at all: comm types 0, 1 and 2 end to end on a socket pair, a
             handle that is not open, a file that is not a DOOR32.SYS, a set VPC_COM1 winning
    recipes  the recipes of docs/bbs.md as they stand there, with the door script of examples/, each on
             the launch it is for, with a guarded door that greets the caller on the line it was given

Exits 0 when every case passed, 1 after printing what went wrong."""
import fcntl
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bbs_launch  # noqa: E402
from bbs_launch import Failure, wait_until  # noqa: E402

LOCK = "VORASIN.DAT"
# COMMAND for the kill schedule: deaf to the BBS's signals, so that once it runs it always ends with 7;
# it marks that it ran, and that the lock was there while it did.
DEAF_DOOR = 'trap "" HUP TERM INT; [ -e VORASIN.DAT ] && : >started; sleep 0.1; exit 7'
RUNS_PER_THREAD = 10
THREADS_PER_LAUNCH = 4  # 5 launch modes x 4 x 10 = 200 runs


def clean_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VPC_", "VORASIN_"))}
    env.update(extra or {})
    return env


def record(folder):
    path = os.path.join(folder, "record.log")
    return open(path).read() if os.path.exists(path) else ""


def record_lines(folder):
    return [line for line in record(folder).splitlines() if " outcome=" in line]


class GuardNode(bbs_launch.Node):
    """A node folder with no lock yet, whose runs are recorded in record.log."""

    def __init__(self, name):
        super().__init__(name, locked=False)

    def env(self, line):
        env = super().env(line)
        env["VORASIN_LOG"] = os.path.join(self.dir, "record.log")
        return env


LAUNCHES = bbs_launch.LAUNCHES


def one_killed_run(kind, program, node, rng):
    # A script of its own: socat's address syntax would take the command's quotes apart.
    with open(os.path.join(node.dir, "door.sh"), "w") as f:
        f.write(DEAF_DOOR + "\n")
    argv = [program, "PCBOARD.SYS", "--", "sh", "door.sh"]
    status_file = os.path.join(node.dir, "status")  # the socat launch's, from the run before
    if os.path.exists(status_file):
        os.unlink(status_file)
    launch = kind(program, node, argv)
    started_file = os.path.join(node.dir, "started")
    moment = rng.uniform(0.0, 0.010) if rng.random() < 0.5 else rng.uniform(0.0, 0.3)
    try:
        launch.start()
        time.sleep(moment)
        launch.close_bbs_end()
        bbs_launch.send(launch, signal.SIGHUP)
        begun = time.monotonic()
        for sig, at in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 10.0)):
            while time.monotonic() - begun < at and not launch.door_ended():
                time.sleep(0.01)
            if launch.door_ended():
                break
            bbs_launch.send(launch, sig)
            if sig == signal.SIGKILL:
                raise Failure(f"{kind.name}: the guard was still running 10 s after a hang-up at {moment:.4f} s")
        status = launch.wait_exit(5)
        ran = os.path.exists(started_file)
        if os.path.exists(os.path.join(node.dir, LOCK)):
            raise Failure(f"{kind.name}: a hang-up at {moment:.4f} s left {LOCK} behind (status {status})")
        if ran and status != 7:
            raise Failure(f"{kind.name}: COMMAND ended with 7 but the guard with {status} (hang-up at {moment:.4f} s)")
        if not ran and status not in (1, 129, -signal.SIGHUP):
            raise Failure(f"{kind.name}: the guard ended with {status} without COMMAND (hang-up at {moment:.4f} s)")
        launch.check_descriptor()
        return ran
    finally:
        launch.stop()
        if os.path.exists(started_file):
            os.unlink(started_file)


def kill_schedule(program, rng):
    cases = []
    for kind in LAUNCHES:
        for t in range(THREADS_PER_LAUNCH):
            seed = rng.random()

            def body(kind=kind, seed=seed, t=t):
                node = GuardNode(f"{kind.name}{t}")
                r = random.Random(seed)
                try:
                    ran = sum(one_killed_run(kind, program, node, r) for _ in range(RUNS_PER_THREAD))
                    lines = record_lines(node.dir)
                    # A guard killed before it caught its first signal writes none.
                    if len(lines) < ran:
                        raise Failure(f"{kind.name}: COMMAND ran {ran} times, the record has {len(lines)} runs")
                    for line in lines:
                        if "refused" in line or "stale" in line:
                            raise Failure(f"{kind.name}: a run found the lock of the one before it: {line}")
                except Failure as e:
                    raise Failure(f"{e}\n--- record:\n{record(node.dir)}--- stderr:\n{node.stderr_text()}")
                finally:
                    node.remove()
            cases.append((f"{kind.name} #{t}", body))
    return cases


# ---- locks ---------------------------------------------------------------------------------------

def keep_typing_enter(proc):
    """The caller presses Enter every 50 ms and stays on the line until the guard ends: a refusal ends
    at its prompt, and an admitted caller's line stays up."""
    def feed():
        while proc.poll() is None:
            try:
                proc.stdin.write(b"\r")
                proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                break
            time.sleep(0.05)
    threading.Thread(target=feed, daemon=True).start()


def guard_proc(program, folder, command, extra_env=None, prefix=(), stdout=subprocess.DEVNULL, drop="PCBOARD.SYS",
               new_session=False):
    """A guard on stdio with a caller who keeps typing Enter; new_session: started in a session of its own,
    as a BBS that gives each node its own session does."""
    env = clean_env({"VPC_COM1": "stdio", "VORASIN_LOG": os.path.join(folder, "record.log")})
    env.update(extra_env or {})
    proc = subprocess.Popen([*prefix, program, drop, "--", "sh", "-c", command], cwd=folder, env=env,
                            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
                            start_new_session=new_session)
    keep_typing_enter(proc)
    return proc


def finish(proc, seconds=10):
    try:
        status = proc.wait(seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failure(f"a guard was still running {seconds} s later")
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    return status, err


def new_folder(name):
    folder = tempfile.mkdtemp(prefix=f"vorasin-guard-{name}.")
    bbs_launch.make_pcboard.write(os.path.join(folder, "PCBOARD.SYS"))
    return folder


def node_drop_files(folder, n):
    """A PCBOARD.SYS for each of n nodes: a node holds its own open for the whole call, deny-all."""
    paths = []
    for i in range(n):
        os.makedirs(os.path.join(folder, f"node{i}"), exist_ok=True)
        paths.append(os.path.join(folder, f"node{i}", "PCBOARD.SYS"))
        bbs_launch.make_pcboard.write(paths[-1])
        os.chmod(paths[-1], 0o666)
    return paths


def pid_alive(pid):
    """Whether the process runs (a zombie that nobody has reaped yet has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def make_stale_lock(program, folder):
    """A guard killed with SIGKILL while its COMMAND runs; COMMAND hears of it as a hang-up."""
    proc = guard_proc(program, folder, 'echo $$ >door.pid; exec sleep 30')
    pid_file = os.path.join(folder, "door.pid")
    wait_until("COMMAND did not start", 20, lambda: os.path.exists(pid_file) and open(pid_file).read().strip())
    door = int(open(pid_file).read())
    proc.kill()
    finish(proc)
    wait_until("COMMAND outlived its guard", 20, lambda: not pid_alive(door))
    os.unlink(pid_file)
    if not os.path.exists(os.path.join(folder, LOCK)):
        raise Failure("the killed guard's lock is not there")


def signals_passed_on(program):
    """Every signal sent to the guard while COMMAND runs, the faults and SIGQUIT too: COMMAND gets that
    signal, the lock goes, the record has the run's one line and the status is COMMAND's."""
    for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGINT, signal.SIGUSR1, signal.SIGQUIT, signal.SIGABRT,
                signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGSYS, signal.SIGTRAP):
        folder = new_folder("signal")
        try:
            proc = guard_proc(program, folder, ': >started; exec sleep 30')
            wait_until("COMMAND did not start", 20, lambda: os.path.exists(os.path.join(folder, "started")))
            sent = time.monotonic()
            proc.send_signal(sig)
            status, err = finish(proc, 5)
            if status != 128 + sig:
                raise Failure(f"{sig.name} to the guard: status {status}, expected {128 + sig}; {err}")
            if time.monotonic() - sent > 2:
                raise Failure(f"{sig.name} took more than 2 s to end COMMAND")
            if os.path.exists(os.path.join(folder, LOCK)):
                raise Failure(f"{sig.name}: the lock was left behind")
            ends = record_lines(folder)
            if len(ends) != 1 or f"command ended by {sig.name}" not in ends[0]:
                raise Failure(f"{sig.name}: the record does not say how COMMAND ended: {record(folder)}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def lock_check_listening(program, folder, env):
    """A guard whose lock check waits for a caller on a listening line who never calls."""
    port = bbs_launch.free_port()
    env["VPC_COM1"] = f"listen:127.0.0.1:{port}"
    proc = subprocess.Popen([program, "PCBOARD.SYS", "--", "sh", "-c", ": >ran"], cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wait_until("the lock check did not listen for its caller", 20, lambda: bbs_launch.port_listening(port))
    return proc, None


def lock_check_farewell_held(program, folder, env):
    """A guard whose lock check has made the lock and waits for its farewell to reach a caller who takes
    nothing: the line's buffer is full before the call starts."""
    out_r, out_w = os.pipe()
    in_r, in_w = os.pipe()
    flags = fcntl.fcntl(out_w, fcntl.F_GETFL)
    fcntl.fcntl(out_w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    try:
        while True:
            os.write(out_w, b"x" * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(out_w, fcntl.F_SETFL, flags)
    env["VPC_COM1"] = "stdio"
    proc = subprocess.Popen([program, "PCBOARD.SYS", "--", "sh", "-c", ": >ran"], cwd=folder, env=env,
                            stdin=in_r, stdout=out_w, stderr=subprocess.PIPE)
    os.close(out_w)
    os.close(in_r)
    wait_until("the lock check made no lock", 20,
               lambda: os.path.exists(os.path.join(folder, LOCK)) or proc.poll() is not None)
    if proc.poll() is not None:
        raise Failure(f"the lock check did not wait for its farewell to go out (status {proc.returncode})")

    def caller_reads():
        # From the signal on the caller takes everything, so that nothing holds the guard's way out.
        fcntl.fcntl(out_r, fcntl.F_SETFL, os.O_NONBLOCK)
        while proc.poll() is None:
            try:
                if not os.read(out_r, 65536):
                    break
            except BlockingIOError:
                time.sleep(0.01)
        os.close(out_r)
        os.close(in_w)
    return proc, caller_reads


def signal_during_the_lock_check(program):
    """SIGTERM or SIGHUP while the lock check is still at work: while its line listens for a caller who
    has not called yet, and with the lock made while its farewell waits for a caller who takes nothing.
    The guard ends without COMMAND and leaves no lock."""
    for sig in (signal.SIGTERM, signal.SIGHUP):
        for moment, start in (("waiting for the caller", lock_check_listening),
                              ("the lock made", lock_check_farewell_held)):
            folder = new_folder("lock-check")
            proc = None
            try:
                env = clean_env({"VORASIN_LOG": os.path.join(folder, "record.log")})
                proc, after_signal = start(program, folder, env)
                proc.send_signal(sig)
                if after_signal:
                    threading.Thread(target=after_signal, daemon=True).start()
                status, err = finish(proc, 10)
                what = f"{sig.name} during the lock check, {moment}"
                if os.path.exists(os.path.join(folder, "ran")):
                    raise Failure(f"{what}: COMMAND ran (status {status}); {err}")
                if os.path.exists(os.path.join(folder, LOCK)):
                    raise Failure(f"{what}: the lock was left behind")
                if status == 0:
                    raise Failure(f"{what}: the guard ended with 0; {err}")
            finally:
                if proc and proc.poll() is None:
                    proc.kill()
                    proc.wait()
                shutil.rmtree(folder, ignore_errors=True)


def signal_set(status_text, field):
    """The signals of a mask line of /proc/PID/status (SigIgn:, SigBlk:)."""
    for line in status_text.splitlines():
        if line.startswith(field):
            mask = int(line.split()[1], 16)
            return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    raise Failure(f"no {field} in {status_text!r}")


def ignored_signals_reach_command(program):
    """The signals the BBS started the guard with ignored are ignored in COMMAND itself (a door started
    under nohup stays deaf to SIGHUP), every other one has its default there, and none is blocked: what
    COMMAND reads in its own /proc/self/status."""
    everything = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGPIPE, signal.SIGALRM, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)
    for ignored in ({signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGPIPE, signal.SIGTTOU},
                    set()):
        def as_bbs_left_them():
            for sig in everything:
                signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
        folder = new_folder("ignored")
        try:
            env = clean_env({"VPC_COM1": "stdio", "VORASIN_LOG": os.path.join(folder, "record.log")})
            proc = subprocess.Popen([program, "PCBOARD.SYS", "--", "sh", "-c", "exec cat /proc/self/status >seen"],
                                    cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, preexec_fn=as_bbs_left_them)
            keep_typing_enter(proc)
            status, err = finish(proc)
            if status != 0:
                raise Failure(f"COMMAND ended with {status}: {err}")
            seen = open(os.path.join(folder, "seen")).read()
            names = lambda sigs: sorted(signal.Signals(n).name for n in sigs if n < signal.SIGRTMIN)
            got = signal_set(seen, "SigIgn:")
            if got != {int(s) for s in ignored}:
                raise Failure(f"the BBS ignored {names(ignored)}; COMMAND has {names(got)} ignored")
            blocked = signal_set(seen, "SigBlk:")
            if blocked:
                raise Failure(f"COMMAND starts with {names(blocked)} blocked")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def killed_guard_replaced(program):
    folder = new_folder("killed")
    try:
        make_stale_lock(program, folder)
        proc = guard_proc(program, folder, '[ -e VORASIN.DAT ] || exit 9; exit 4')
        status, err = finish(proc)
        if status != 4:
            raise Failure(f"the start after a killed guard ended with {status}, expected COMMAND's 4: {err}")
        last = record_lines(folder)[-1]
        if "stale lock replaced (its guard and its door are gone); admitted; command ended with status 4" not in last:
            raise Failure(f"the record does not say the stale lock was replaced: {last}")
        if os.path.exists(os.path.join(folder, LOCK)):
            raise Failure("the lock is left after the admitted run")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def foreign_locks_refuse(program):
    """A lock no guard made is never removed: a sysop's touch, other contents, the plain program's, and
    one that replaced a dead guard's lock."""
    def plain(folder):
        env = clean_env({"VPC_COM1": "stdio"})
        subprocess.run([program, "PCBOARD.SYS"], cwd=folder, env=env, input=b"", stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        if not os.path.exists(os.path.join(folder, LOCK)):
            raise Failure("the plain program made no lock")

    def swapped(folder):
        make_stale_lock(program, folder)
        os.unlink(os.path.join(folder, LOCK))
        plain(folder)

    makers = {
        "touch": lambda f: open(os.path.join(f, LOCK), "w").close(),
        "other contents": lambda f: open(os.path.join(f, LOCK), "w").write("down for maintenance\n"),
        "the plain program": plain,
        "a plain lock where a dead guard's was": swapped,
    }
    for what, make in makers.items():
        folder = new_folder("foreign")
        try:
            make(folder)
            lock = os.path.join(folder, LOCK)
            before = (os.stat(lock).st_ino, os.stat(lock).st_mtime_ns, open(lock, "rb").read())
            for _ in range(3):
                status, err = finish(guard_proc(program, folder, 'exit 0'))
                if status != 1:
                    raise Failure(f"a lock made by {what}: the guard ended with {status}, expected 1: {err}")
            if (os.stat(lock).st_ino, os.stat(lock).st_mtime_ns, open(lock, "rb").read()) != before:
                raise Failure(f"a lock made by {what} was changed")
            if "stale" in record(folder):
                raise Failure(f"a lock made by {what} was taken for a stale one: {record(folder)}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def many_nodes_on_a_stale_lock(program):
    folder = new_folder("crowd")
    release = os.path.join(folder, "release")
    door = f'[ -e VORASIN.DAT ] || exit 9; while [ ! -e {release} ]; do sleep 0.02; done; exit 0'
    try:
        drops = node_drop_files(folder, 50)
        for round_ in range(20):
            make_stale_lock(program, folder)
            seen = len(record_lines(folder))
            procs = [guard_proc(program, folder, door, drop=drop) for drop in drops]
            # Everyone but the one admitted is refused while that one's COMMAND holds the door.
            wait_until(f"round {round_}: 49 guards did not end", 30,
                       lambda: sum(p.poll() is not None for p in procs) >= 49)
            open(release, "w").close()
            statuses = [finish(p)[0] for p in procs]
            os.unlink(release)
            lines = record_lines(folder)[seen:]
            admitted = [line for line in lines if "admitted" in line]
            refused = [line for line in lines if "refused" in line]
            if statuses.count(0) != 1 or statuses.count(1) != 49 or len(admitted) != 1 or len(refused) != 49:
                raise Failure(f"round {round_}: statuses {sorted(statuses)}, {len(admitted)} admitted, "
                              f"{len(refused)} refused:\n" + "\n".join(lines))
            replaced = [line for line in lines if "stale lock replaced" in line]
            if len(replaced) != 1:
                raise Failure(f"round {round_}: the stale lock was replaced {len(replaced)} times")
            if os.path.exists(os.path.join(folder, LOCK)):
                raise Failure(f"round {round_}: the lock is left after the admitted run")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def unwritable_folder(program):
    """The lock cannot be made: the caller hears of it, COMMAND does not run, nobody is admitted."""
    folder = new_folder("readonly")
    log = os.path.join(tempfile.mkdtemp(prefix="vorasin-guard-log."), "record.log")
    open(log, "w").close()
    os.chmod(log, 0o666)
    os.chmod(os.path.dirname(log), 0o777)
    drops = node_drop_files(folder, 5)
    os.chmod(folder, 0o555)
    # Root may write anywhere: the runs are then made as nobody, for whom the folder is read-only.
    prefix = []
    if os.geteuid() == 0:
        prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    try:
        # Four nodes keep a record; the fifth has none, and says it on standard error instead.
        outs = [tempfile.TemporaryFile() for _ in range(5)]
        procs = [guard_proc(program, folder, "echo RAN", prefix=prefix, stdout=outs[i], drop=drops[i],
                            extra_env={"VORASIN_LOG": log if i < 4 else ""}) for i in range(5)]
        for i, p in enumerate(procs):
            status, err = finish(p)
            outs[i].seek(0)
            out = outs[i].read()
            if status != 1 or b"RAN" in out:
                raise Failure(f"an unwritable folder: status {status}, output {out[-200:]!r}, {err!r}")
            if b"Error creating VORASIN.DAT - notify sysop!" not in out:
                raise Failure(f"node {i}: the caller was not told the lock could not be made: {out[-200:]!r} {err!r}")
            said = "Error creating VORASIN.DAT - notify sysop! (the folder: Permission denied)" in err
            if said != (i == 4):
                raise Failure(f"standard error {'lacks' if i == 4 else 'has'} the reason: {err!r}")
        lines = [line for line in open(log).read().splitlines() if " outcome=" in line]
        if len(lines) != 4 or not all('outcome="lock not created: the folder: Permission denied"' in line and
                                      " status=1 " in line for line in lines):
            raise Failure("the record does not say the lock was not made:\n" + open(log).read())
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(os.path.dirname(log), ignore_errors=True)


def fnv_sum(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & ((1 << 64) - 1)
    return h


def boot_time():
    with open("/proc/stat") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("btime "))


def other_machine_locks(program):
    """Records of guards whose kernel this one does not share: one on another machine sharing the folder
    (trusted until silent for VORASIN_STALE_AFTER minutes, and for good without it), and one of this machine
    before it restarted (gone for certain when the lock is older than this boot; one made since is of
    another machine of the same name)."""
    up = time.time() - boot_time()
    cases = [  # host, boot, VORASIN_STALE_AFTER, age in minutes, replaced
        ("othernode", "a-boot", "", 600, False),
        ("othernode", "a-boot", "60", 30, False),
        ("othernode", "a-boot", "60", 90, True),
        (socket.gethostname(), "an-earlier-boot", "", up / 60 + 1, True),
        (socket.gethostname(), "an-earlier-boot", "", up / 120, False),
    ]
    for host, boot, stale_after, age, replaced in cases:
        folder = new_folder("other")
        try:
            lock = os.path.join(folder, LOCK)
            data = b"This door has been locked using Vorasin v1.0\r\r\nCopyright (C) 2026 The Vorasin developers"
            open(lock, "wb").write(data)
            then = time.time() - age * 60
            os.utime(lock, (then, then))
            st = os.stat(lock)
            with open(os.path.join(folder, "VORASIN.DAT.guard"), "w") as f:
                f.write(f"vorasin-guard pid=4242 boot={boot} host={host} dev={st.st_dev + 1} ino={st.st_ino} "
                        f"mtime={st.st_mtime_ns // 10**9}.{st.st_mtime_ns % 10**9:09d} size={len(data)} "
                        f"sum={fnv_sum(data):016x}\n")
            # The record's own time is its guard's last sign of life.
            os.utime(os.path.join(folder, "VORASIN.DAT.guard"), (then, then))
            status, err = finish(guard_proc(program, folder, "exit 3", {"VORASIN_STALE_AFTER": stale_after}))
            what = f"a lock of {host} ({boot}), {age} minutes old, VORASIN_STALE_AFTER={stale_after!r}"
            if status != (3 if replaced else 1):
                raise Failure(f"{what}: status {status}: {err} {record(folder)}")
            if replaced != ("stale lock replaced" in record(folder)):
                raise Failure(f"{what}: the record says {record(folder)}")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


def read_pty(master, until=None):
    """What comes out of a pseudo-terminal's master until until shows, or until its slave is closed."""
    got = b""
    while until is None or until not in got:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        got += data
    return got


def warnings_off_the_line(program):
    """Under stdio on a pty, standard error is the caller's screen too: with a record, the warnings go
    there and the caller sees none of them."""
    folder = new_folder("quiet")
    try:
        with open(os.path.join(folder, "CHAIN.TXT"), "w") as f:
            f.write("25\r\nJOHN SMITH\r\n")
        master, slave = os.openpty()
        # CHAIN.TXT names no port: a local call, and the line on COM1 is not used (a second warning).
        env = clean_env({"VPC_COM1": "stdio", "VORASIN_LOG": os.path.join(folder, "record.log")})
        proc = subprocess.Popen([program, "CHAIN.TXT", "--", "sh", "-c", "exit 0"], cwd=folder, env=env,
                                stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        got = read_pty(master)
        proc.wait(10)
        os.close(master)
        said = [line for line in record(folder).splitlines() if "warning=" in line]
        if b"warning" in got or len(said) < 2:
            raise Failure(f"the caller saw {got!r}; the record holds {record(folder)}")
        if 'line 1 of CHAIN.TXT is \\"25\\", not COMn:' not in record(folder):
            raise Failure(f"the DOOR.SYS warning is not in the record: {record(folder)}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def locks(program, rng):
    return [("locks of other machines", lambda: other_machine_locks(program)),
            ("warnings off the caller's line", lambda: warnings_off_the_line(program)),
            ("signals passed on", lambda: signals_passed_on(program)),
            ("a signal during the lock check", lambda: signal_during_the_lock_check(program)),
            ("signals the BBS ignored, in COMMAND", lambda: ignored_signals_reach_command(program)),
            ("a killed guard's lock", lambda: killed_guard_replaced(program)),
            ("locks no guard made", lambda: foreign_locks_refuse(program)),
            ("50 nodes on a stale lock", lambda: many_nodes_on_a_stale_lock(program)),
            ("an unwritable folder", lambda: unwritable_folder(program))]


# ---- DOOR32.SYS ----------------------------------------------------------------------------------

def door32_text(comm_type, handle):
    return "".join(f"{line}\r\n" for line in
                   (comm_type, handle, 38400, "Test BBS 1.0", 7, "John Q Public", "Johnny", 30, 55, 1, 2))


def socket_state(fd):
    """A socket descriptor's receive and send buffer sizes and its file status flags."""
    s = socket.socket(fileno=os.dup(fd))
    try:
        return (s.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF), s.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF),
                fcntl.fcntl(fd, fcntl.F_GETFL))
    finally:
        s.close()


class Door32Run:
    """A guard given only a DOOR32.SYS and the handle it names; the caller on the other end."""

    def __init__(self, program, comm_type, name="DOOR32.SYS", text=None, locked=False, env=None, handle=None):
        self.folder = new_folder("door32")
        self.caller, door = socket.socketpair()
        fd = door.fileno() if handle is None else handle
        with open(os.path.join(self.folder, name), "w", newline="") as f:
            f.write(text if text is not None else door32_text(comm_type, fd))
        if locked:
            open(os.path.join(self.folder, LOCK), "w").close()
        # The socket as this BBS gives it: buffers of its own sizes, blocking. COMMAND writes down what
        # it is given.
        door.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 30000)
        door.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 40000)
        self.given = socket_state(door.fileno())
        with open(os.path.join(self.folder, "seen.py"), "w") as f:
            f.write(f"import sys\nsys.path.insert(0, {HERE!r})\nfrom guard_launch import socket_state\n"
                    f"import os\nwith open('seen.new', 'w') as f:\n    print(*socket_state({door.fileno()}), file=f)\n"
                    f"os.replace('seen.new', 'seen')\n")
        # bash, which takes descriptors past 9
        command = f'printf "in the door\\r\\n" >&{door.fileno()}; python3 seen.py; exit 5'
        self.proc = subprocess.Popen([program, name, "--", "bash", "-c", command], cwd=self.folder,
                                     env=clean_env(env), pass_fds=[door.fileno()], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        door.close()
        self.received = b""

    def seen(self):
        """What COMMAND was given, or None when it did not run."""
        try:
            return tuple(int(v) for v in open(os.path.join(self.folder, "seen")).read().split())
        except OSError:
            return None

    def read_until(self, text, seconds=10):
        self.caller.settimeout(0.2)
        end = time.monotonic() + seconds
        while text not in self.received and time.monotonic() < end:
            try:
                data = self.caller.recv(4096)
            except socket.timeout:
                continue
            if not data:
                break
            self.received += data
        return text in self.received

    def finish(self):
        try:
            status = self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the guard was still running 10 s later")
        err = self.proc.stderr.read().decode(errors="replace")
        self.caller.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return status, err


def door32_admitted(program, comm_type):
    run = Door32Run(program, comm_type)
    reached = run.read_until(b"in the door\r\n")
    wait_until("COMMAND did not write down its socket", 10, lambda: run.seen() is not None)
    seen = run.seen()
    status, err = run.finish()
    if seen != run.given:
        raise Failure(f"comm type {comm_type}: COMMAND was given the socket with buffers and flags {seen}, "
                      f"the BBS gave {run.given}")
    if not reached or status != 5:
        raise Failure(f"comm type {comm_type}: COMMAND did not reach the caller on the handle, or its status "
                      f"{status} was not passed on; caller got {run.received!r}; {err}")
    telnet = b"\xff\xfb" in run.received or b"\xff\xfd" in run.received
    if telnet != (comm_type == 2):
        raise Failure(f"comm type {comm_type}: telnet negotiation {'sent' if telnet else 'missing'}: "
                      f"{run.received!r}")


def door32_refused(program):
    run = Door32Run(program, 2, locked=True)
    if not run.read_until(b"Press (Enter) to continue"):
        run.finish()
        raise Failure(f"the refusal did not reach the caller on the handle: {run.received!r}")
    if b"Sorry, \x1b" not in run.received or b"John" not in run.received:
        run.finish()
        raise Failure(f"the refusal does not greet John: {run.received!r}")
    run.caller.sendall(b"\r")
    status, err = run.finish()
    if status != 1:
        raise Failure(f"a refused DOOR32.SYS caller: status {status}: {err}")


def door32_local(program):
    folder = new_folder("door32-local")
    try:
        with open(os.path.join(folder, "door32.sys"), "w") as f:
            f.write(door32_text(0, 0))
        p = subprocess.run([program, "door32.sys", "--", "sh", "-c", "exit 6"], cwd=folder,
                           env=clean_env({"VPC_CONSOLE": "none"}), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10)
        if p.returncode != 6:
            raise Failure(f"a local DOOR32.SYS: status {p.returncode}: {p.stderr!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def door32_failures(program):
    cases = [
        ("a handle that is not open", dict(comm_type=2, handle=57),
         "DOOR32.SYS names handle 57 (telnet), which is not open in this program"),
        ("a file that is not a DOOR32.SYS", dict(comm_type=2, text="COM1:\r\n19200\r\n8\r\n1\r\n"),
         "vorasin: ERROR: Not a DOOR32.SYS: DOOR32.SYS"),
    ]
    for what, kw, message in cases:
        run = Door32Run(program, **kw)
        status, err = run.finish()
        if status != 1 or message not in err or b"in the door" in run.received:
            raise Failure(f"{what}: status {status}, standard error {err!r}")
    # A set VPC_COM1 wins over the handle: the one named here is not even looked at.
    run = Door32Run(program, 2, handle=57, env={"VPC_COM1": "none"})
    status, err = run.finish()
    if "not open" in err:
        raise Failure(f"a set VPC_COM1 did not win over the DOOR32.SYS handle: {err}")


def door32_handle_kinds(program):
    """A handle of the wrong kind for its comm type, and lines 1 and 2 with text after the number: the
    start-up refuses each with its reason, and COMMAND does not run."""
    folder = new_folder("door32-kinds")
    try:
        listening = socket.socket()
        listening.bind(("127.0.0.1", 0))
        listening.listen(1)
        r, w = os.pipe()
        regular = os.open(os.path.join(folder, "PCBOARD.SYS"), os.O_RDONLY)
        directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        null = os.open("/dev/null", os.O_RDWR)
        pair, _other = socket.socketpair()
        cases = [  # comm type, handle, the text on its lines 1 and 2, what standard error says
            (2, r, None, "which is a pipe, not a socket"),
            (1, w, None, "which is a pipe, not a socket or a terminal"),
            (2, regular, None, "which is a regular file, not a socket"),
            (2, directory, None, "which is a directory, not a socket"),
            (1, null, None, "which is a device that is not a terminal, not a socket or a terminal"),
            (2, listening.fileno(), None, "which is a listening socket, not a caller's connection"),
            (2, pair.fileno(), f"2\r\n{pair.fileno()}         9\r\n", "ERROR: Not a DOOR32.SYS"),
            (2, pair.fileno(), f"2         x\r\n{pair.fileno()}\r\n", "ERROR: Not a DOOR32.SYS"),
        ]
        for comm_type, fd, head, message in cases:
            text = door32_text(comm_type, fd)
            if head:
                text = head + "".join(text.splitlines(keepends=True)[2:])
            with open(os.path.join(folder, "DOOR32.SYS"), "w", newline="") as f:
                f.write(text)
            proc = subprocess.Popen([program, "DOOR32.SYS", "--", "sh", "-c", ": >ran"], cwd=folder, env=clean_env(),
                                    pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
            status, err = finish(proc)
            if status != 1 or message not in err or os.path.exists(os.path.join(folder, "ran")):
                raise Failure(f"comm type {comm_type}, {message}: status {status}, {err!r}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def kit_door_hang_up(program, how):
    """The example door on the kit under the guard, its caller on the DOOR32.SYS handle: the caller hangs
    up (how: "close", the caller's end of the socket pair goes; "SIGHUP", the BBS's signal to the guard).
    The door, the guard and the lock are gone at once."""
    wall = os.path.join(os.path.dirname(program), "examples", "wall")
    if not os.access(wall, os.X_OK):
        raise Failure(f"{wall} has not been built")
    folder = new_folder("kit-hangup")
    caller, door = socket.socketpair()
    try:
        with open(os.path.join(folder, "DOOR32.SYS"), "w", newline="") as f:
            f.write(door32_text(2, door.fileno()))
        proc = subprocess.Popen([program, "DOOR32.SYS", "--", wall, "DOOR32.SYS"], cwd=folder, env=clean_env(),
                                pass_fds=[door.fileno()], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        door.close()
        caller.settimeout(0.2)
        got, end = b"", time.monotonic() + 10
        while b"Write on the wall? " not in got and time.monotonic() < end:
            try:
                data = caller.recv(4096)
            except socket.timeout:
                continue
            if not data:
                break
            got += data
        if b"Write on the wall? " not in got:
            proc.kill()
            raise Failure(f"the door's question did not reach the caller: {got!r}")
        gone = time.monotonic()
        if how == "close":
            caller.close()
        else:
            os.kill(proc.pid, signal.SIGHUP)
        try:
            proc.wait(bbs_launch.HANGUP_SECONDS + 8)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise Failure(f"{how}: the guard was still running {bbs_launch.HANGUP_SECONDS + 8:.0f} s later")
        took = time.monotonic() - gone
        if took > bbs_launch.HANGUP_SECONDS:
            raise Failure(f"{how}: the guard took {took:.2f} s to end, at most {bbs_launch.HANGUP_SECONDS} s allowed")
        if os.path.exists(os.path.join(folder, LOCK)):
            raise Failure(f"{how}: the lock was left behind")
    finally:
        caller.close()
        shutil.rmtree(folder, ignore_errors=True)


def door32(program, rng):
    return [("kit door, caller hangs up", lambda: kit_door_hang_up(program, "close")),
            ("kit door, SIGHUP", lambda: kit_door_hang_up(program, "SIGHUP")),
            ("comm type 0", lambda: door32_local(program)),
            ("comm type 1", lambda: door32_admitted(program, 1)),
            ("comm type 2", lambda: door32_admitted(program, 2)),
            ("comm type 2 refused", lambda: door32_refused(program)),
            ("failures", lambda: door32_failures(program)),
            ("handles of the wrong kind", lambda: door32_handle_kinds(program))]


# ---- The recipes of docs/bbs.md ------------------------------------------------------------------

SOURCE = os.path.dirname(os.path.dirname(HERE))
RECIPE_DOOR = """#!/bin/bash
# The guarded door of the recipes: greets the caller on the line the BBS gave it.
case $1 in
*door32.sys) fd=$(sed -n 2p "$1" | tr -d '\\r') ;;
[0-9]*) fd=$1 ;;
*) fd=1 ;;
esac
printf 'in the door\\r\\n' >&"$fd"
"""


def recipe_blocks():
    """The first three command blocks under "## The recipes" in docs/bbs.md."""
    text = open(os.path.join(SOURCE, "docs", "bbs.md")).read()
    part = text[text.index("## The recipes"):text.index("## How the BBS ends a door")]
    blocks, inside, current = [], False, []
    for line in part.splitlines():
        if line.strip() == "```":
            if inside:
                blocks.append("\n".join(current))
                current = []
            inside = not inside
        elif inside:
            current.append(line.strip())
    if len(blocks) < 3:
        raise Failure(f"docs/bbs.md has {len(blocks)} recipes, expected 3")
    return blocks[:3]


def run_recipe(program, block, launch):
    work = tempfile.mkdtemp(prefix="vorasin-recipe.")
    try:
        node, locks = os.path.join(work, "node1"), os.path.join(work, "locks")
        os.makedirs(node)
        os.makedirs(locks)
        door = os.path.join(work, "mydoor")
        with open(door, "w") as f:
            f.write(RECIPE_DOOR)
        os.chmod(door, 0o755)
        drop = os.path.join(node, "DOOR.SYS")
        with open(drop, "w", newline="") as f:
            f.write("COM1:\r\n38400\r\n8\r\n1\r\n")
        command = (block.replace("/opt/doors/guarded-door.sh", os.path.join(SOURCE, "examples", "guarded-door.sh"))
                   .replace("/opt/doors/mydoor/mydoor", door).replace("/bbs/node1", node))
        env = clean_env({"LOCK_DIR": locks, "PATH": os.path.dirname(program) + os.pathsep + os.environ["PATH"]})
        caller, line = socket.socketpair()
        fds = []
        if launch == "stdio":
            master, slave = os.openpty()
            stdio = dict(stdin=slave, stdout=slave)
        else:
            stdio = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            fds = [line.fileno()]
            command = command.replace("%S", str(line.fileno())).replace("%D", drop)
            if launch == "door32":
                with open(os.path.join(node, "door32.sys"), "w", newline="") as f:
                    f.write(door32_text(2, line.fileno()))
        proc = subprocess.Popen(["sh", "-c", command], cwd=work, env=env, pass_fds=fds, stderr=subprocess.PIPE,
                                **stdio)
        got = b""
        if launch == "stdio":
            os.close(slave)
            got = read_pty(master, b"in the door")
        else:
            line.close()
            caller.settimeout(10)
            while b"in the door" not in got:
                data = caller.recv(4096)
                if not data:
                    break
                got += data
        status = proc.wait(10)
        err = proc.stderr.read().decode(errors="replace")
        if launch == "stdio":
            os.close(master)
        caller.close()
        if status != 0 or b"in the door" not in got:
            raise Failure(f"the {launch} recipe ({command}): status {status}, the caller got {got[-200:]!r}; {err}")
        if os.path.exists(os.path.join(locks, LOCK)):
            raise Failure(f"the {launch} recipe left the lock behind")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def recipes(program, rng):
    blocks = recipe_blocks()
    return [(launch, lambda b=b, launch=launch: run_recipe(program, b, launch))
            for b, launch in zip(blocks, ("stdio", "fd", "door32"))]


def main():
    modes = {"kill": kill_schedule, "locks": locks, "door32": door32, "recipes": recipes}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[2])
    seed = int(os.environ.get("BBS_SEED", random.randrange(1 << 30)))
    cases = modes[sys.argv[1]](program, random.Random(seed))
    return bbs_launch.run_cases(f"guard {sys.argv[1]}", cases, seed)


if __name__ == "__main__":
    sys.exit(main())
