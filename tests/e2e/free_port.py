#!/usr/bin/env python3
"""A loopback port for a test's listener. Run as a program, prints one."""

import random
import socket
import threading

_ports_lock = threading.Lock()
_ports_given = set()
_port_choice = random.SystemRandom()  # not the cases' seeded moments


def _outgoing_ports():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A loopback port nobody listens on, for a listener to bind next: below the kernel's range for
    outgoing connections (a port from that range, free when looked at, may be some connection's by the
    time the listener binds it), and never the same twice in this process. Other processes may still take
    it: a listener that finds it taken is started again on another (bbs_launch.SocatRelay.start)."""
    low, _ = _outgoing_ports()
    with _ports_lock:
        for _ in range(1000):
            port = _port_choice.randrange(10000, low) if low > 12000 else 0
            if port in _ports_given:
                continue
            s = socket.socket()
            try:
                s.bind(("127.0.0.1", port))
                port = s.getsockname()[1]
            except OSError:
                continue
            finally:
                s.close()
            _ports_given.add(port)
            return port
    raise OSError("no free loopback port")


if __name__ == "__main__":
    print(free_port())
