#!/usr/bin/env python3
"""Who vpc-attach and a node lend their terminals and keys to, with another account in play (run as
root: the other account is `nobody`).

- A stranger's fake node, listening where root runs vpc-attach: refused before anything is sent (no
  byte, no descriptor), with the path and the stranger named, status 1. Once with the socket file the
  stranger's, once with the file handed to root but the stranger still the listener.
- A real node whose socket's mode has been widened to everyone: vpc-attach run as the stranger is
  refused by the node's own check of its peer.

usage: attach_trust.py VORASIN VPC_ATTACH
"""
import array
import os
import pwd
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

VORASIN, ATTACH = sys.argv[1], sys.argv[2]
STRANGER = pwd.getpwnam("nobody")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def as_stranger():
    os.setgroups([])
    os.setgid(STRANGER.pw_gid)
    os.setuid(STRANGER.pw_uid)


def run_attach(path, program=ATTACH, stranger=False):
    """vpc-attach on a terminal of its own; its status and what it said."""
    master, slave = pty.openpty()
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    p = subprocess.Popen([program, path], stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                         preexec_fn=as_stranger if stranger else None)
    os.close(slave)
    try:
        _, err = p.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
    os.close(master)
    return p.returncode, err.decode(errors="replace").strip()


def fake_node(path, chown_to_root):
    """A stranger listening at path; reports on a pipe what a client sent (bytes, descriptors)."""
    ready_r, ready_w = os.pipe()
    report_r, report_w = os.pipe()
    done_r, done_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(ready_r)
            os.close(report_r)
            os.close(done_w)
            as_stranger()
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(1)
            os.write(ready_w, b"r")
            got, fds = b"", 0
            try:
                # Whatever a client sends until vpc-attach has ended (done closes).
                c = None
                while True:
                    readable, _, _ = select.select([done_r, c or s], [], [], 10)
                    if done_r in readable or not readable:
                        break
                    if c is None:
                        c, _ = s.accept()
                        c.sendall(b"W\x01\x00\x01")  # welcome, as a node would say it
                        continue
                    data, anc, _, _ = c.recvmsg(4096, socket.CMSG_SPACE(16))
                    for level, kind, payload in anc:
                        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                            fds += len(payload) // array.array("i").itemsize
                    if not data:
                        break
                    got += data
            except OSError:
                pass
            os.write(report_w, ("%d %d" % (len(got), fds)).encode())
        finally:
            os._exit(0)
    os.close(ready_w)
    os.close(report_w)
    select.select([ready_r], [], [], 10)
    os.close(ready_r)
    os.close(done_r)
    if chown_to_root:
        os.chown(path, 0, 0)
    return pid, report_r, done_w


work = tempfile.mkdtemp(prefix="vorasin-attach-trust-")
os.chmod(work, 0o1777)  # a folder anyone may make a socket in, as /tmp
try:
    # The stranger runs vpc-attach from here: the checkout may lie where other accounts cannot enter.
    stranger_attach = os.path.join(work, "vpc-attach")
    shutil.copy(ATTACH, stranger_attach)
    os.chmod(stranger_attach, 0o755)
    for chown_to_root, whose in ((False, "the socket belongs to"), (True, "the program listening there runs as")):
        path = os.path.join(work, "fake%d.console" % chown_to_root)
        pid, report, done = fake_node(path, chown_to_root)
        status, said = run_attach(path)
        os.close(done)
        os.waitpid(pid, 0)
        seen = os.read(report, 100).decode()
        os.close(report)
        case = "a stranger's node, file %s" % ("root's" if chown_to_root else "the stranger's")
        check(status == 1, "%s: vpc-attach ended with %s, not 1 (%s)" % (case, status, said))
        check(path in said and "refused" in said and whose + " nobody" in said,
              "%s: the refusal does not name the path and the stranger: %r" % (case, said))
        check(seen == "0 0", "%s: the stranger got (bytes, descriptors) %s" % (case, seen))

    # A real node, its socket opened to everyone; the stranger attaches.
    node = os.path.join(work, "node")
    os.mkdir(node)
    os.chmod(node, 0o755)
    shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "local", "DOOR.SYS"), node)
    open(os.path.join(node, "VORASIN.DAT"), "w").close()
    console = os.path.join(node, "node.console")
    env = dict(os.environ, VPC_CONSOLE="socket:" + console)
    door = subprocess.Popen([VORASIN, "DOOR.SYS"], cwd=node, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists(console) and time.monotonic() < deadline:
        time.sleep(0.05)
    os.chmod(console, 0o666)
    status, said = run_attach(console, stranger_attach, stranger=True)
    check(status == 1 and "only the console's owner may attach to it" in said,
          "a stranger attached to a node with a widened socket: status %s, %r" % (status, said))
    check(door.poll() is None, "the node did not go on after refusing the stranger")
    door.terminate()
    door.wait(timeout=10)
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print("PASS: attach_trust")
