#!/usr/bin/env python3
"""A SIGTERM at a random moment of a run's last millisecond (and a little after it) never turns
the decided errorlevel into a signal death: a run that has made the lock ends with 0. A run without the
lock ended with 1 (the call ended before the lock was made) or died of the signal before its first
moment (still being loaded: nothing of it had run). Many short runs of the lock program with a local
call and no lock.

usage: bbs_late_signal.py VORASIN SOURCE_DIR [RUNS]
"""
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

VORASIN, SOURCE = sys.argv[1], sys.argv[2]
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 400

work = tempfile.mkdtemp(prefix="vorasin-late-signal-")
lock = os.path.join(work, "VORASIN.DAT")
env = dict(os.environ, VPC_CONSOLE="none")
for var in ("VPC_COM1", "VPC_COM2", "VPC_COM3", "VPC_COM4", "VPC_SCREEN_DUMP"):
    env.pop(var, None)
bad = []
try:
    shutil.copy(os.path.join(SOURCE, "examples", "local", "DOOR.SYS"), work)

    def start():
        if os.path.exists(lock):
            os.remove(lock)
        return subprocess.Popen([VORASIN, "DOOR.SYS"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # How long a run goes on once started, measured now, on this machine as loaded as it is.
    lengths = []
    for _ in range(15):
        door = start()
        began = time.monotonic()
        door.wait()
        lengths.append(time.monotonic() - began)
    length = statistics.median(lengths)

    for run in range(RUNS):
        delay = random.uniform(max(0.0, length - 0.001), length + 0.0002)
        door = start()
        time.sleep(delay)
        try:
            door.send_signal(signal.SIGTERM)
        except ProcessLookupError:
            pass
        status = door.wait()
        locked = os.path.exists(lock)
        if not ((status == 0 and locked) or (status in (1, -signal.SIGTERM) and not locked)):
            bad.append("run %d, SIGTERM after %.2f ms: status %s, lock %s" %
                       (run, delay * 1000, status, "made" if locked else "not made"))
finally:
    shutil.rmtree(work, ignore_errors=True)

for b in bad[:10]:
    print("FAIL: " + b)
if bad:
    print("FAIL: %d of %d runs (a run takes about %.2f ms here)" % (len(bad), RUNS, length * 1000))
    sys.exit(1)
print("PASS: bbs_late_signal (%d runs, a run takes about %.2f ms here)" % (RUNS, length * 1000))
