#!/usr/bin/env python3
"""No write kills the lock program: with its standard error or standard output a pipe whose reader has
gone, or its files (the screen dump, the lock) past the file size limit or on a full device, a local
call with a warning to print (VPC_COM1 set) ends as it would have: the lock made, errorlevel 0, and the
page without the farewell of a call that was ended from outside. The programs' other words (vorasin's
--help and --version, dropinfo's report and its usage, vpc-attach's usage) into such a pipe end with the
status they would have had, not with SIGPIPE.

usage: bbs_broken_writes.py VORASIN SOURCE_DIR
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

VORASIN, SOURCE = sys.argv[1], sys.argv[2]
failures = []

work = tempfile.mkdtemp(prefix="vorasin-broken-writes-")
lock = os.path.join(work, "VORASIN.DAT")
dump = os.path.join(work, "dump.txt")


def broken_pipe():
    r, w = os.pipe()
    os.close(r)
    return w


def small_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (16, resource.RLIM_INFINITY))


CASES = [
    # name, standard output, standard error, screen dump, before the exec
    ("standard error a pipe without a reader", None, broken_pipe, dump, None),
    ("standard output a pipe without a reader", broken_pipe, None, dump, None),
    ("files past the size limit", None, None, dump, small_files),
    ("the screen dump on a full device", None, None, "/dev/full", None),
]

BUILD = os.path.dirname(VORASIN)
WORDS = [
    # program and arguments, the stream that has no reader, the status expected
    (["vorasin", "--help"], "stdout", 0),
    (["vorasin", "--version"], "stdout", 0),
    (["dropinfo", "DOOR.SYS"], "stdout", 0),
    (["dropinfo"], "stderr", 2),
    (["vpc-attach"], "stderr", 2),
]

try:
    shutil.copy(os.path.join(SOURCE, "examples", "local", "DOOR.SYS"), work)
    for name, out, err, screen, before in CASES:
        for f in (lock, dump):
            if os.path.exists(f):
                os.remove(f)
        env = dict(os.environ, VPC_CONSOLE="none", VPC_COM1="stdio", VPC_SCREEN_DUMP=screen)
        out_fd = out() if out else subprocess.DEVNULL
        err_fd = err() if err else subprocess.DEVNULL
        door = subprocess.Popen([VORASIN, "DOOR.SYS"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=out_fd, stderr=err_fd, preexec_fn=before)
        for fd in (out_fd, err_fd):
            if isinstance(fd, int) and fd >= 0:
                os.close(fd)
        try:
            status = door.wait(timeout=10)
        except subprocess.TimeoutExpired:
            door.kill()
            status = door.wait()
        page = open(dump, errors="replace").read() if screen == dump and os.path.exists(dump) else ""
        if status != 0 or not os.path.exists(lock):
            failures.append("%s: status %s, lock %s" % (name, status, "made" if os.path.exists(lock) else "not made"))
        if "Sysop has requested your return" in page:
            failures.append("%s: the call was ended as if from outside" % name)
    for args, stream, expected in WORDS:
        pipe = broken_pipe()
        streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, stream: pipe}
        words = subprocess.run([os.path.join(BUILD, args[0])] + args[1:], cwd=work, stdin=subprocess.DEVNULL,
                               timeout=10, **streams)
        os.close(pipe)
        if words.returncode != expected:
            failures.append("%s with %s a pipe without a reader: status %s, expected %s"
                            % (" ".join(args), stream, words.returncode, expected))
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAIL: " + f)
if failures:
    sys.exit(1)
print("PASS: bbs_broken_writes")
