#!/usr/bin/env python3
"""Writes the link order of the code that a lock check runs, so that a start touches few pages.

Usage: scripts/start-order.py build-rels/vorasin build-s/vorasin > app/start-order.txt   (static builds)
       scripts/start-order.py --check PROGRAM ORDER_FILE

With --check (the build runs it after linking a program with the order): a warning for each function of
the project's own that the file names and the program no longer has (renamed, removed, or now inlined),
with the command that writes the file again. It always exits 0: a stale name only costs start-up pages.

The lock check is run under callgrind on a local call, with COM1 on each line kind, and as the guard
admitting a local caller to true(1), in each build named (the Release build and the default one: their functions are named alike but for the compiler's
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
                # Callgrind's own mark of a function's recursion depth, not part of its name.
                if "'" in name and name.rsplit("'", 1)[1].isdigit():
                    name = name.rsplit("'", 1)[0]
                if name and not name.startswith(("0x", "(")) and name not in names:
                    names.append(name)
    return names


def run(vorasin, folder, com1, command=()):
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
                          "DOOR.SYS", *command], cwd=folder, env=env, stdin=stdin, stdout=stdin, stderr=subprocess.DEVNULL)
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


# Mangled names of the C++ library's own code: the check looks only at the project's.
LIBRARY_PREFIXES = ("_ZNSt", "_ZNKSt", "_ZSt", "_ZNSo", "_ZNSi", "_ZNSs", "_ZNKSs", "_ZNSa", "_ZN9__gnu_cxx",
                    "_ZNK9__gnu_cxx", "_ZN10__cxxabiv1", "_ZNK10__cxxabiv1", "_Znw", "_Zna", "_Zdl", "_Zda",
                    "_ZGVZNSt", "_ZN12_GLOBAL__N_113constant_init")
SECTION_PREFIXES = (".text.unlikely.", ".text.startup.", ".text.")


# The file ends with comment lines naming the functions that only some of the builds it was written from
# have (one build's copy of a function that another inlines): a program that lacks one of those is not
# stale. They are listed in their place in the order all the same, so that each build finds its own
# copies beside the code that calls them.
SOME_BUILDS = "# Only in some of the builds:"
SOME_PREFIX = "#   "


# A constructor or destructor is listed under both its complete and its base object's name (one is the
# other's alias where the class has no virtual bases): the program having either is enough.
def twin(n):
    for a, b in (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E")):
        if a in n:
            return n.replace(a, b, 1)
    return n


def listed_functions(order_file):
    names = []
    some = set()
    with open(order_file, encoding="utf-8") as f:
        for line in f:
            if line.startswith(SOME_PREFIX):
                some.add(line[len(SOME_PREFIX):].strip())
    with open(order_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            for prefix in SECTION_PREFIXES:
                if line.startswith(prefix):
                    line = line[len(prefix):]
                    break
            if line not in names and line not in some and twin(line) not in some:
                names.append(line)
    return names


def check(program, order_file):
    try:
        listing = subprocess.run([os.environ.get("NM", "nm"), program], capture_output=True, text=True,
                                 check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print("warning: %s: cannot list the symbols of %s: %s" % (order_file, program, e))
        return
    have = {fields[-1] for fields in (l.split() for l in listing.splitlines()) if len(fields) >= 2}
    ours = [n for n in listed_functions(order_file) if n.startswith("_Z") and not n.startswith(LIBRARY_PREFIXES)]
    stale = [n for n in ours if n not in have and twin(n) not in have]
    if not stale:
        return
    try:
        shown = subprocess.run(["c++filt"], input="\n".join(stale), capture_output=True, text=True).stdout.split("\n")
    except OSError:
        shown = stale
    print("warning: %s names %d of the project's functions that this %s does not have (renamed, removed or "
          "now inlined); the program has them placed anywhere, and a lock check's start touches more "
          "pages:" % (order_file, len(stale), os.path.basename(program)))
    for name in shown[:10]:
        if name:
            print("    " + name)
    if len(stale) > 10:
        print("    ... and %d more" % (len(stale) - 10))
    print("  write it again from a static Release build and a static default build (needs valgrind):")
    print("    cmake -S . -B build-rels -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORASIN_STATIC=ON")
    print("    cmake -S . -B build-s -G Ninja -DVORASIN_STATIC=ON")
    print("    cmake --build build-rels --target vorasin && cmake --build build-s --target vorasin")
    print("    scripts/start-order.py build-rels/vorasin build-s/vorasin > app/start-order.txt")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--check":
        check(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        sys.exit(__doc__)
    order = []
    ran_in = {}
    for vorasin in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as folder:
            runs = [(com1, ()) for com1 in (None, "listen", "connect", "stdio")]
            runs.append((None, ("--", "true")))
            for com1, command in runs:
                for name in run(os.path.abspath(vorasin), folder, com1, command):
                    if name not in order:
                        order.append(name)
                    ran_in.setdefault(name, set()).add(vorasin)
    some = [n for n in order if len(ran_in[n]) < len(sys.argv) - 1]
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
    if some:
        print(SOME_BUILDS + " each one's copies of functions that another inlines or copies otherwise")
        for name in some:
            print(SOME_PREFIX + name)


main()
