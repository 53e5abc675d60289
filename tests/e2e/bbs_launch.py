#!/usr/bin/env python3
"""The lock program launched as Linux BBS software launches a door, and ended as BBS software ends one.

    bbs_launch.py MODE PROGRAM

MODE is one of
    hangup    every launch mode under the BBS's hang-up schedule: at a random moment of the call the
              BBS's end is closed and SIGHUP sent, SIGTERM 5 s later, SIGKILL 5 s after that
    signals   every launch mode with a caller at the Enter prompt, ended by SIGTERM, SIGINT or SIGHUP
    startup   a SIGHUP while the door still waits for its caller, before the machine is on, ends it

Launch modes: stdio on a pseudo-terminal (a BBS that forks its door on a pty), an accepted TCP socket
handed over as a descriptor (fd:N), node-pty-style spawning (the pty is the door's controlling terminal,
so the kernel sends SIGHUP when the BBS closes it), a socat relay from TCP to a pty, and a serial device
(the slave of a pty pair opened by path, the master playing the modem).

Every node has a caller already in the door, so every run refuses the caller and must end with
errorlevel 1, PCBOARD.SYS written back whole, and the BBS's descriptors (file status flags, terminal
modes) as they were before the door started. Cases run in parallel; each one's wait is bounded. Exits 0
when every case passed, 1 after printing what went wrong."""
import fcntl
import os
import pty
import random
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fixtures"))
import make_pcboard  # noqa: E402
from free_port import free_port  # noqa: E402,F401

PROMPT = b" Press (Enter) to continue: "
SYSOP_FAREWELL = b"\r\n\x07Sysop has requested your return to the board..."
SIGTERM_AFTER = 5.0
SIGKILL_AFTER = 5.0
PROMPT_SECONDS = 10
# SIGTERM and SIGINT end the call at once, and so does a hang-up: the carrier's samples and the modem's
# hang-up take no time once the caller is gone for good (a few tenths of a second at most; the bound
# leaves room for a loaded machine, far below the 8 s they once took).
HANGUP_SECONDS = 2.0


class Failure(Exception):
    pass




def connect_to(port):
    """A connection to a loopback port, or None while nothing listens there."""
    try:
        return socket.create_connection(("127.0.0.1", port), timeout=1)
    except OSError:
        return None


def signals_caught(pid):
    """The signals the process has handlers for, from /proc (empty when it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    mask = int(line.split()[1], 16)
                    return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    except OSError:
        pass
    return set()


def fail(what):
    raise Failure(what)


def wait_until(what, seconds, test):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        time.sleep(0.01)
    raise Failure(f"{what} within {seconds} s")


def descriptor_state(fd):
    """What the door must give back: the file status flags and, for a terminal, its modes."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    modes = None
    try:
        modes = termios.tcgetattr(fd)
    except termios.error:
        pass
    return flags, modes


class Node:
    """A node folder with the remote caller's PCBOARD.SYS and the lock of a caller already inside."""

    def __init__(self, name, locked=True):
        self.dir = tempfile.mkdtemp(prefix=f"vorasin-bbs-{name}.")
        make_pcboard.write(os.path.join(self.dir, "PCBOARD.SYS"))
        if locked:
            open(os.path.join(self.dir, "VORASIN.DAT"), "w").close()
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w+b")

    def env(self, line):
        env = dict(os.environ)
        for k in list(env):
            if k.startswith("VPC_"):
                del env[k]
        env.update(VPC_COM1=line, VPC_SCREEN_DUMP=os.path.join(self.dir, "dump.txt"))
        # With the caller on stdio the console is none by default, as a BBS starts a door on its pty.
        if line != "stdio":
            env.update(VPC_CONSOLE="none")
        return env

    def check_after(self):
        problems = make_pcboard.written_back(os.path.join(self.dir, "PCBOARD.SYS"))
        if problems:
            raise Failure("; ".join(problems))
        if not os.path.exists(os.path.join(self.dir, "VORASIN.DAT")):
            raise Failure("VORASIN.DAT was removed")

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Launch:
    """One way of starting the door. The BBS keeps the descriptor it gave the door (bbs_fd) to look at
    afterwards; the caller reads and writes through caller_fd."""
    name = ""

    def __init__(self, program, node, argv=None):
        self.program, self.node = program, node
        self.argv = argv or [program, "PCBOARD.SYS"]
        self.proc = None
        self.caller_fd = None
        self.bbs_fd = None
        self.received = bytearray()
        self.reader = None
        self.caller_open = True
        self.status_file = None
        # Held while the caller's descriptor is read or closed: a number closed here may be the next
        # file another thread opens, which the reader must then not read from.
        self.fd_lock = threading.Lock()

    def start(self):
        raise NotImplementedError

    def door_pid(self):
        return self.proc.pid

    # What the BBS does when its caller is gone: close its end of the caller's connection.
    def close_bbs_end(self):
        self.caller_open = False
        with self.fd_lock:
            fd, self.caller_fd = self.caller_fd, None
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass

    def read_caller(self):
        while True:
            fd = self.caller_fd
            if fd is None:
                return
            # A read blocked on the descriptor would keep it open after close_bbs_end: the caller would
            # never hang up. A short wait first lets the close take effect within its tenth of a second.
            try:
                ready, _, _ = select.select([fd], [], [], 0.05)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            with self.fd_lock:
                if self.caller_fd != fd:
                    return
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return
            if not data:
                return
            self.received += data

    def start_reader(self):
        self.reader = threading.Thread(target=self.read_caller, daemon=True)
        self.reader.start()

    def wait_prompt(self):
        wait_until("the Enter prompt did not reach the caller", PROMPT_SECONDS, lambda: PROMPT in self.received)

    def state_before(self):
        self.before = descriptor_state(self.bbs_fd) if self.bbs_fd is not None else None

    def check_descriptor(self):
        if self.bbs_fd is None:
            return
        flags, modes = descriptor_state(self.bbs_fd)
        if flags != self.before[0]:
            raise Failure(f"the BBS's descriptor has file status flags {flags:#o} after the run, "
                          f"{self.before[0]:#o} before")
        # A pseudo-terminal whose master is gone has no modes to read any more.
        if modes is not None and self.before[1] is not None and modes != self.before[1]:
            raise Failure(f"the terminal's modes are {modes} after the run, {self.before[1]} before")

    def wait_exit(self, seconds):
        """The door's exit status, or a Failure when it is still running after seconds."""
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the door was still running {seconds} s later")

    def door_ended(self):
        return self.proc.poll() is not None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        with self.fd_lock:
            for fd in (self.caller_fd, self.bbs_fd):
                if fd is not None:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
            self.caller_fd = self.bbs_fd = None


class StdioPty(Launch):
    name = "stdio-pty"
    controlling = False

    def start(self):
        master, slave = pty.openpty()
        self.caller_fd, self.bbs_fd = master, slave
        self.state_before()
        preexec = None
        if self.controlling:
            def preexec():
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        self.proc = subprocess.Popen(self.argv, cwd=self.node.dir, env=self.node.env("stdio"),
                                     stdin=slave, stdout=slave, stderr=self.node.stderr, preexec_fn=preexec)
        self.start_reader()


class NodePty(StdioPty):
    name = "node-pty"
    controlling = True


class FdSocket(Launch):
    name = "fd-socket"

    def start(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = socket.create_connection(listener.getsockname())
        accepted, _ = listener.accept()
        listener.close()
        self.caller_fd = caller.detach()
        self.bbs_fd = accepted.detach()
        self.state_before()
        self.proc = subprocess.Popen(self.argv, cwd=self.node.dir,
                                     env=self.node.env(f"fd:{self.bbs_fd}"), pass_fds=[self.bbs_fd],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.node.stderr)
        self.start_reader()

    def close_bbs_end(self):
        # The caller hangs up; the BBS still holds its copy of the socket, to look at afterwards.
        Launch.close_bbs_end(self)


class FdSocketPair(FdSocket):
    """A BBS that hands its door one end of a socket pair and relays the caller itself."""
    name = "fd-socketpair"

    def start(self):
        caller, door = socket.socketpair()
        self.caller_fd = caller.detach()
        self.bbs_fd = door.detach()
        self.state_before()
        self.proc = subprocess.Popen(self.argv, cwd=self.node.dir,
                                     env=self.node.env(f"fd:{self.bbs_fd}"), pass_fds=[self.bbs_fd],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.node.stderr)
        self.start_reader()


class Serial(Launch):
    name = "serial"

    def start(self):
        master, slave = pty.openpty()
        self.caller_fd, self.bbs_fd = master, slave
        self.state_before()
        path = os.ttyname(slave)
        self.proc = subprocess.Popen(self.argv, cwd=self.node.dir, env=self.node.env(f"tty:{path}"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.node.stderr)
        self.start_reader()


class SocatRelay(Launch):
    """socat takes the TCP caller and relays to a pty on which the door runs with stdio; a shell between
    records the door's exit status, since socat does not pass it on."""
    name = "socat"

    def start(self):
        # Another process may bind the port between the look and socat's bind: socat then ends at once,
        # and is started again on another port.
        for attempt in range(5):
            said = len(self.node.stderr_text())
            try:
                return self.start_on(free_port())
            except Failure:
                taken = self.relay.poll() is not None and "Address already in use" in self.node.stderr_text()[said:]
                if not taken or attempt == 4:
                    raise
                self.stop()

    def start_on(self, port):
        self.status_file = os.path.join(self.node.dir, "status")
        command = f"{shlex.join(self.argv)}; echo $? >{self.status_file}"
        self.relay = subprocess.Popen(
            ["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", f"SYSTEM:{command},pty,raw,echo=0"],
            cwd=self.node.dir, env=self.node.env("stdio"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.node.stderr)

        caller = wait_until("socat did not listen", 20,
                            lambda: connect_to(port) or (self.relay.poll() is not None and fail("socat ended")))
        caller.settimeout(None)
        self.caller_fd = caller.detach()
        self.start_reader()
        # A door that is quick may have run and ended before a look finds it: there is then none to signal.
        found = wait_until("socat did not start the door", 20, lambda: self.find_door() or self.door_ended())
        self.door = found if found is not True else None

    def find_door(self):
        """The descendant of socat that runs the program (socat forks, system() forks a shell, the
        shell forks the door)."""
        todo = [self.relay.pid]
        while todo:
            pid = todo.pop()
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(self.program):
                    return pid
            except OSError:
                pass
            todo += self.children(pid)
        return None

    @staticmethod
    def children(pid):
        found = []
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found += [int(p) for p in f.read().split()]
        except OSError:
            pass
        return found

    def door_pid(self):
        return self.door

    def wait_exit(self, seconds):
        wait_until(f"the door was still running {seconds} s later", seconds,
                   self.door_ended)
        return int(open(self.status_file).read())

    def door_ended(self):
        return os.path.exists(self.status_file) and open(self.status_file).read().strip() != ""

    def stop(self):
        if self.relay.poll() is None:
            self.relay.kill()
            self.relay.wait()
        Launch.stop(self)


LAUNCHES = [StdioPty, FdSocket, FdSocketPair, NodePty, SocatRelay, Serial]


def send(launch, sig):
    pid = launch.door_pid()
    if pid is None:  # it ended before it was found
        return
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass


def door_ready(launch):
    """Waits until the door has its signal handlers (the earliest a BBS could be said to have started it)."""
    if launch.door_pid() is None:
        raise Failure("the door ended before it caught SIGHUP")
    wait_until("the door did not catch SIGHUP", 20, lambda: signal.SIGHUP in signals_caught(launch.door_pid()))


def hang_up_schedule(launch, rng):
    """At a random moment of the call the BBS closes its end and sends SIGHUP, SIGTERM 5 s later and
    SIGKILL 5 s after that. The door must end in order before the SIGKILL."""
    launch.start()
    door_ready(launch)
    moment = rng.uniform(0.0, 1.0)
    time.sleep(moment)
    launch.close_bbs_end()
    send(launch, signal.SIGHUP)
    started = time.monotonic()
    for sig, at in ((signal.SIGTERM, SIGTERM_AFTER), (signal.SIGKILL, SIGTERM_AFTER + SIGKILL_AFTER)):
        while time.monotonic() - started < at:
            if launch_ended(launch):
                break
            time.sleep(0.02)
        if launch_ended(launch):
            break
        if sig == signal.SIGKILL:
            send(launch, sig)
            raise Failure(f"the door was still running {at:.0f} s after the hang-up (at {moment:.3f} s) and was killed")
        send(launch, sig)
    status = launch.wait_exit(2)
    if status != 1:
        raise Failure(f"the door ended with {status} after a hang-up at {moment:.3f} s, expected errorlevel 1")
    launch.check_descriptor()
    launch.node.check_after()


def launch_ended(launch):
    return launch.door_ended()


def ended_by(launch, sig):
    """A caller at the Enter prompt; the BBS sends one signal."""
    launch.start()
    launch.wait_prompt()
    before_signal = len(launch.received)
    sent = time.monotonic()
    send(launch, sig)
    limit = HANGUP_SECONDS if sig == signal.SIGHUP else 1.0
    status = launch.wait_exit(limit + 1)
    took = time.monotonic() - sent
    if status != 1:
        raise Failure(f"the door ended with {status}, expected errorlevel 1")
    if took > limit:
        raise Failure(f"the door took {took:.2f} s to end, at most {limit} s allowed")
    time.sleep(0.1)  # what the door sent last reaches the reader
    after = bytes(launch.received[before_signal:])
    if sig != signal.SIGHUP and not after.endswith(SYSOP_FAREWELL):
        raise Failure(f"the caller did not get the sysop's farewell last: {after[-80:]!r}")
    if sig == signal.SIGHUP and SYSOP_FAREWELL in after:
        raise Failure("a hang-up sent the caller the sysop's farewell")
    launch.check_descriptor()
    launch.node.check_after()


def caller_hangs_up(launch):
    """A caller at the Enter prompt hangs up (the BBS's end of the line closes, no signal): the door
    ends at once, the node free for the next caller."""
    launch.start()
    launch.wait_prompt()
    gone = time.monotonic()
    launch.close_bbs_end()
    status = launch.wait_exit(HANGUP_SECONDS + 5)
    took = time.monotonic() - gone
    if status != 1:
        raise Failure(f"the door ended with {status}, expected errorlevel 1")
    if took > HANGUP_SECONDS:
        raise Failure(f"the door took {took:.2f} s to end after the caller hung up, at most {HANGUP_SECONDS} s allowed")
    launch.node.check_after()


def hup_while_waiting(program, node):
    """A SIGHUP while a listening door still waits for its caller ends the wait: the caller is not
    coming. The door ends at once with errorlevel 1, saying why, and the port is free again."""
    port = free_port()
    proc = subprocess.Popen([program, "PCBOARD.SYS"], cwd=node.dir, env=node.env(f"listen:127.0.0.1:{port}"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=node.stderr)
    try:
        wait_until("the door did not catch SIGHUP", 20, lambda: signal.SIGHUP in signals_caught(proc.pid))
        wait_until("the door did not listen", 20, lambda: port_listening(port))
        os.kill(proc.pid, signal.SIGHUP)
        try:
            status = proc.wait(5)
        except subprocess.TimeoutExpired:
            raise Failure("a SIGHUP did not end the wait for a caller")
        if status != 1:
            raise Failure(f"the door ended with {status}, expected errorlevel 1")
        if "ended by a signal" not in node.stderr_text():
            raise Failure("the door did not say why it ended")
        if connect_to(port):
            raise Failure("the port still takes callers after the door ended")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def port_listening(port):
    """Whether something listens on the loopback port, seen in /proc without connecting to it."""
    want = f"0100007F:{port:04X}"
    try:
        with open("/proc/net/tcp") as f:
            return any(line.split()[1] == want and line.split()[3] == "0A" for line in f.readlines()[1:])
    except OSError:
        return False


def run_case(name, body, results):
    try:
        body()
        results[name] = None
    except Failure as e:
        results[name] = str(e)
    except Exception as e:  # a broken case is a failure too, with its reason
        results[name] = f"{type(e).__name__}: {e}"


def run_cases(label, cases, seed=None, skipped=()):
    """Runs each (name, body) case on a thread of its own and says PASS or each FAIL; 0 or 1 for exit.
    With seed, a failure says how to repeat its random moments."""
    results, threads = {}, []
    for name, body in cases:
        t = threading.Thread(target=run_case, args=(name, body, results))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    for line in skipped:
        print(f"SKIP: {line}")
    failed = [name for name, _ in cases if results.get(name, "did not finish")]
    for name in failed:
        print(f"FAIL: {name}: {results.get(name, 'did not finish')}")
    if failed:
        if seed is not None:
            print(f"(seed {seed}: BBS_SEED={seed} repeats these moments)")
        return 1
    print(f"PASS: {label} ({len(cases)} cases)")
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("hangup", "signals", "startup"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, program = sys.argv[1], os.path.abspath(sys.argv[2])
    seed = int(os.environ.get("BBS_SEED", random.randrange(1 << 30)))
    rng = random.Random(seed)
    cases = []
    if mode == "hangup":
        for kind in LAUNCHES:
            cases.append((f"{kind.name} hang-up", kind, lambda launch, r=random.Random(rng.random()):
                          hang_up_schedule(launch, r)))
    elif mode == "signals":
        for kind in LAUNCHES:
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                cases.append((f"{kind.name} {sig.name}", kind, lambda launch, s=sig: ended_by(launch, s)))
            cases.append((f"{kind.name} caller hang-up", kind, caller_hangs_up))
    else:
        cases.append(("SIGHUP while listening", None, None))

    results, threads, cleanups = {}, [], []
    for name, kind, body in cases:
        node = Node(name.split()[0])
        if kind is None:
            run = lambda n=node: hup_while_waiting(program, n)  # noqa: E731
            cleanups.append((node, None))
        else:
            launch = kind(program, node)
            run = lambda b=body, la=launch: b(la)  # noqa: E731
            cleanups.append((node, launch))
        t = threading.Thread(target=run_case, args=(name, run, results))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()

    failed = 0
    for (name, _, _), (node, launch) in zip(cases, cleanups):
        if launch:
            launch.stop()
        problem = results.get(name, "did not finish")
        if problem:
            failed += 1
            print(f"FAIL: {name}: {problem}")
            err = node.stderr_text()
            if err:
                print(f"--- its standard error:\n{err}")
            dump = os.path.join(node.dir, "dump.txt")
            if os.path.exists(dump):
                print("--- its local page:\n" + open(dump, errors="replace").read())
        node.remove()
    if failed:
        print(f"(seed {seed}: BBS_SEED={seed} repeats these moments)")
        return 1
    print(f"PASS: bbs {mode} ({len(cases)} cases)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
