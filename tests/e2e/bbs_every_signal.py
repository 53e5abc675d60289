#!/usr/bin/env python3
"""Every signal that can end the lock program, sent while a refused caller's Enter prompt waits:

- those that end a door in order (SIGTERM, SIGINT and every other catchable one whose default is to end
  the program) end it with errorlevel 1, as the sysop's F8 would (SIGHUP, a carrier loss, means nothing
  to this local call and has its own test);
- those that mean a fault (SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) end it by
  that signal;

and either way the console socket is gone afterwards (a headless node) and the terminal has its modes
back and is off the alternate screen (a node on its own terminal, here a pseudo-terminal).

usage: bbs_every_signal.py VORASIN SOURCE_DIR
"""
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

VORASIN, SOURCE = sys.argv[1], sys.argv[2]
IN_ORDER = ["SIGTERM", "SIGINT", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGPIPE", "SIGXCPU", "SIGXFSZ",
            "SIGVTALRM", "SIGPROF", "SIGPWR", "SIGSTKFLT", "SIGIO", "SIGRTMIN", "SIGRTMAX"]
FAULTS = ["SIGQUIT", "SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", "SIGSYS", "SIGTRAP"]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def expected(name):
    return 1 if name in IN_ORDER else -getattr(signal, name)


def headless(node, name):
    console = os.path.join(node, "node.console")
    env = dict(os.environ, VPC_CONSOLE="socket:" + console)
    door = subprocess.Popen([VORASIN, "DOOR.SYS"], cwd=node, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=no_core)
    deadline = time.monotonic() + 10
    while not os.path.exists(console) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.1)
    os.kill(door.pid, getattr(signal, name))
    try:
        status = door.wait(timeout=10)
    except subprocess.TimeoutExpired:
        door.kill()
        status = door.wait()
    check(status == expected(name), "%s, headless: status %s, expected %s" % (name, status, expected(name)))
    check(not os.path.lexists(console), "%s, headless: the console socket was left behind" % name)


def on_terminal(node, name):
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    env = dict(os.environ, VPC_CONSOLE="tty", TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("VPC_COM1", None)
    door = subprocess.Popen([VORASIN, "DOOR.SYS"], cwd=node, env=env, stdin=slave, stdout=slave,
                            stderr=subprocess.DEVNULL, preexec_fn=no_core)
    shown = b""
    sent = False
    deadline = time.monotonic() + 10
    while door.poll() is None and time.monotonic() < deadline:
        readable, _, _ = select.select([master], [], [], 0.05)
        if readable:
            try:
                shown += os.read(master, 65536)
            except OSError:
                break
        if not sent and b"Enter" in shown:
            time.sleep(0.1)
            os.kill(door.pid, getattr(signal, name))
            sent = True
    if door.poll() is None:
        door.kill()
    status = door.wait()
    while select.select([master], [], [], 0.05)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        shown += data
    after = termios.tcgetattr(slave)
    os.close(slave)
    os.close(master)
    check(sent, "%s, on a terminal: the Enter prompt never showed" % name)
    check(status == expected(name), "%s, on a terminal: status %s, expected %s" % (name, status, expected(name)))
    check(after == before, "%s, on a terminal: the terminal's modes were not given back" % name)
    check(shown.rfind(b"\x1b[?1049l") > shown.rfind(b"\x1b[?1049h") >= 0,
          "%s, on a terminal: the terminal was left on the alternate screen" % name)


work = tempfile.mkdtemp(prefix="vorasin-every-signal-")
try:
    node = os.path.join(work, "node")
    os.mkdir(node)
    shutil.copy(os.path.join(SOURCE, "examples", "local", "DOOR.SYS"), node)
    open(os.path.join(node, "VORASIN.DAT"), "w").close()  # a caller is inside: the door waits for Enter
    for name in IN_ORDER + FAULTS:
        headless(node, name)
        on_terminal(node, name)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print("PASS: bbs_every_signal")
