#!/usr/bin/env python3
"""Writes the link order of the code that a lock check runs, so that a start touches few pages.

Usage: scripts/start-order.py build-rel/vorasin build/vorasin > app/start-order.txt

The lock check is run under callgrind on a local call and with COM1 on each line kind, in each build
named (the Release build and the default one: their functions are named alike but for the compiler's
copies); every function that ran is listed as its sections, in the order of the first run that used it.
A function missing from the list still links; it is only placed after the listed ones.
"""
import os, socket, subprocess, sys, tempfile

DROP = ["COM0:", "38400", "8", "1", "38400", "Y", "N", "N", "N", "JANE CALLER", "ANYTOWN, USA", "555-0100",
        "555-0101", "PASSWORD", "110", "42", "01/15/26", "3600", "60", "GR", "23", "N", "1,2,3", "1", "12/31/99",
        "1", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "JANE SYSOP", "JANE", "02:00",
        "N", "N", "Y", "7", "0", "01/15/26", "10:00", "09:00", "9999", "0", "0", "0", "Order call", "0", "0"]


def functions(out):
    names = []
    with open(out, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(("fn=(", "cfn=(")) and ") " in line:
                name = line.split(") ", 1)[1].strip()
                if name and not name.startswith(("0x", "(")) and name not in names:
                    names.append(name)
    return names


def run(vorasin, folder, com1):
    remote = com1 is not None
    with open(os.path.join(folder, "DOOR.SYS"), "w", newline="") as f:
        f.write("".join((("COM1:" if remote else l) if i == 0 else l) + "\r\n" for i, l in enumerate(DROP)))
    try:
        os.unlink(os.path.join(folder, "VORASIN.DAT"))
    except FileNotFoundError:
        pass
    env = dict(os.environ, VPC_CONSOLE="none", VPC_CLOCK="real")
    env.pop("VPC_SCREEN_DUMP", None)
    env.pop("VPC_COM1", None)
    out = os.path.join(folder, "callgrind.out")
    stdin = subprocess.DEVNULL
    peer = None
    kind = com1.split(":")[0] if com1 else ""
    if kind == "connect":
        peer = socket.socket()
        peer.bind(("127.0.0.1", 0))
        peer.listen(1)
        com1 = "connect:127.0.0.1:%d" % peer.getsockname()[1]
    elif kind == "listen":
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        com1 = "listen:127.0.0.1:%d" % port
    elif kind == "stdio":
        peer, stdin = socket.socketpair()
    if com1:
        env["VPC_COM1"] = com1
    p = subprocess.Popen(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out, vorasin,
                          "DOOR.SYS"], cwd=folder, env=env, stdin=stdin, stdout=stdin, stderr=subprocess.DEVNULL)
    if kind == "listen":
        for _ in range(2000):
            try:
                peer = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if p.poll() is not None:
                    break
                import time
                time.sleep(0.01)
    elif kind == "connect":
        peer.settimeout(60)
        conn, _ = peer.accept()
        peer.close()
        peer = conn
    p.wait(timeout=120)
    if peer:
        peer.close()
    return functions(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    order = []
    for vorasin in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as folder:
            for com1 in (None, "listen", "connect", "stdio"):
                for name in run(os.path.abspath(vorasin), folder, com1):
                    if name not in order:
                        order.append(name)
    print("# The code that a lock check runs, in the order it first runs (written by scripts/start-order.py).")
    for name in order:
        if name.endswith(".cold"):
            # The part of a function that the compiler thought rarely runs.
            print(".text.unlikely." + name[:-5])
            continue
        for kind in (".text.", ".text.unlikely.", ".text.startup."):
            print(kind + name)
        # A complete constructor or destructor is an alias of the base object's, whose section it is in.
        for complete, base in (("C1E", "C2E"), ("D1E", "D2E")):
            if complete in name:
                for kind in (".text.", ".text.unlikely."):
                    print(kind + name.replace(complete, base, 1))


main()
